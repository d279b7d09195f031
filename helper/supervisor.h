#pragma once
// The core child process of the daemon: start with a liveness wait, stop with SIGINT
// and a budget before SIGKILL, reload with SIGHUP, and the sweep of cores left behind
// by an earlier daemon. Callers hold gCoreMutex around every call except the sweep.

#include <sys/types.h>

#include <optional>
#include <string>

namespace rw {

// Starts the core copy with the configuration at `source`, a file of the registered
// user, as the core's own directory holds it after the checks of core_config.h.
// Nothing on success, else the error text for the client.
std::optional<std::string> startCore(const std::string &source);
bool stopCore();
bool isCoreRunning();
// Makes the copy again from the configuration of the start, then SIGHUP. Nothing on
// success, else the error text ("core not running" without a running core).
std::optional<std::string> reloadCore();
void sweepStrayCores();

// The last non-empty line of a text, trimmed of blanks and tabs.
std::string lastNonEmptyLine(const std::string &text);

// Sends `sig` to `pid` only when that process runs the executable `expected`; the
// check and the signal address the same process (a process handle on Linux).
bool signalIfExecutable(pid_t pid, int sig, const std::string &expected);

} // namespace rw

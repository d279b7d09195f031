#pragma once
// The service manager that keeps the daemon running: launchd on macOS (property list and
// launchctl), systemd on Linux (unit file and systemctl). One backend is linked in.

#include <string>

namespace rw::backend {

// Stops a daemon of an earlier installation and unloads its job; the status is ignored.
void stopPrevious(const std::string &id);
// The service file and its content.
std::string serviceFilePath(const std::string &id);
std::string serviceFileContent(const std::string &id);
// Loads and starts the job from the written service file; false when it did not start.
bool startService(const std::string &id);
// Stops and unloads the job before the files are removed (uninstall).
void removeService(const std::string &id);
// After the files are gone.
void afterRemoval(const std::string &id);

} // namespace rw::backend

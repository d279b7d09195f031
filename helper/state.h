#pragma once
// Process-wide values of the helper. Written by the entry point and the daemon's set-up
// before any second thread starts; afterwards only the core slot changes, under
// gCoreMutex.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace rw {

inline constexpr int kProtocolVersion = 1;
inline constexpr double kGracefulStopSeconds = 8.0;

extern std::string gBundleId;
// The application executable that may talk to the daemon, the user id it must run as,
// and that user's support directory, the only place configurations are taken from; all
// from the meta file written at install.
extern std::string gGuiPath;
extern std::optional<uid_t> gGuiUid;
extern std::string gSupportDir;

// The core slot: the process id of the core child, 0 when empty, and the user's
// configuration it was started from (read again for a reload).
struct CoreSlot {
    pid_t pid = 0;
    std::string source;
};
extern CoreSlot gCoreProcess;
extern std::mutex gCoreMutex;

// Waiting times of the daemon. QELM_HELPER_TIME_SCALE (a positive factor, read only by
// test builds) shortens them for tests; 1 otherwise.
double timeScale();
std::chrono::milliseconds scaled(std::chrono::milliseconds d);
void sleepFor(std::chrono::milliseconds d);

} // namespace rw

#pragma once
// Every waiting time of the application goes through scaled(), so tests can run the
// real sequences with shorter waits (QELM_TIME_SCALE, or setScaleForTesting).

#include <chrono>

namespace platform {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The factor applied to every named duration; 1 in normal runs.
double timeScale();
void setTimeScaleForTesting(double factor);

milliseconds scaled(milliseconds d);

// Named durations. Each later area adds its own here, in one place.
namespace durations {
inline milliseconds panelApiTimeout() { return scaled(10s); }
inline milliseconds discoveryTimeout() { return scaled(5s); }
inline milliseconds launchedAtLoginTimeout() { return scaled(5s); }
inline milliseconds toastShort() { return scaled(3s); }
inline milliseconds toastLong() { return scaled(4s); }
inline milliseconds exitBudget() { return scaled(6s); }
inline milliseconds sessionExpiryRecheck() { return scaled(3s); }
// Host: the core child's liveness check after its spawn; how long a stopped child may
// take to end on SIGTERM before it is killed; the limit of one system-tool run
// (xattr, pkill, pgrep).
inline milliseconds coreLivenessCheck() { return scaled(1000ms); }
inline milliseconds coreStopGrace() { return scaled(3s); }
inline milliseconds hostToolTimeout() { return scaled(10s); }
inline milliseconds toastFadeIn() { return scaled(260ms); }
inline milliseconds toastFadeOut() { return scaled(200ms); }
// After a discovery run without a winner, unforced discovery is refused this long.
inline milliseconds apiProbeCooldown() { return scaled(15s); }
// The DNS-over-HTTPS resolvers of one name start this far apart.
inline milliseconds dohResolverStagger() { return scaled(1s); }
} // namespace durations

} // namespace platform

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
// The application picker's listing of running processes.
inline milliseconds processListLimit() { return scaled(5s); }
inline milliseconds toastShort() { return scaled(3s); }
inline milliseconds toastLong() { return scaled(4s); }
inline milliseconds exitBudget() { return scaled(6s); }
inline milliseconds sessionExpiryRecheck() { return scaled(3s); }
// Start-up: how long the window may stay hidden while the first screen is chosen
// without the network (the saved token and route are read); past it the loading
// screen shows.
inline milliseconds loadingScreenDelay() { return scaled(300ms); }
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
// One step of the e-mail code cool-down (60 steps).
inline milliseconds codeCooldownTick() { return scaled(1s); }
// The support chat: how long after the user's click or key a navigation may still go to
// the browser.
inline milliseconds chatUserActionWindow() { return scaled(5s); }
// How long the private page that forwards the browser to a secret-bearing address is
// kept for the browser to read it.
inline milliseconds forwardingPageLifetime() { return scaled(60s); }
// Engine: the core's liveness wait after a start, the judgement of a hot reload, the
// delayed removal of the plain configuration, the core's configuration check, the
// cache-file polling and the stray-core sweep, the control API, the rule-set download,
// the exit clean-up's per-job budgets.
inline milliseconds coreStartLiveness() { return scaled(1500ms); }
inline milliseconds coreReloadJudge() { return scaled(2s); }
inline milliseconds plainConfigCleanup() { return scaled(3s); }
inline milliseconds coreCheckTimeout() { return scaled(10s); }
inline milliseconds cacheWaitFirst() { return scaled(2s); }
inline milliseconds cacheWaitAfterSweep() { return scaled(3s); }
inline milliseconds cachePollInterval() { return scaled(250ms); }
inline milliseconds pgrepTimeout() { return scaled(10s); }
inline milliseconds lsofTimeout() { return scaled(15s); }
inline milliseconds psTimeout() { return scaled(5s); }
inline milliseconds strayTermGrace() { return scaled(2s); }
inline milliseconds strayKillGrace() { return scaled(1s); }
inline milliseconds strayExitPoll() { return scaled(200ms); }
inline milliseconds daemonStopTimeout() { return scaled(20s); }
inline milliseconds daemonStopExitTimeout() { return scaled(3s); }
inline milliseconds exitProxyBudget() { return scaled(3s); }
inline milliseconds exitDnsBudget() { return scaled(3s); }
inline milliseconds exitCoreBudget() { return scaled(4s); }
inline milliseconds clashApiTimeout() { return scaled(3s); }
inline milliseconds clashApiLatencyExtra() { return scaled(2s); }
// How long a control API request may wait for one of the connections to the core.
inline milliseconds clashApiQueueLimit() { return scaled(30s); }
inline milliseconds ruleSetConnectTimeout() { return scaled(15s); }
inline milliseconds ruleSetResponseTimeout() { return scaled(20s); }
inline milliseconds ruleSetBodyTimeout() { return scaled(60s); }
inline milliseconds systemToolTimeout() { return scaled(15s); }
// The check, before anything is offered, that the system can ask for administrator rights.
inline milliseconds adminProbeTimeout() { return scaled(5s); }
// The longest a read of the credential store may take (a keyring that prompts or never
// answers counts as unreadable).
inline milliseconds credentialReadTimeout() { return scaled(1500ms); }
// Home screen: the re-entry refresh interval, the selector polling's first wait and
// retry pause, the saved node's delay test, the cached-latency passes and the live
// delay test, the rule-set refresh after a start, the update check after a fetch, the
// offline reconnect timer.
inline milliseconds homeRefreshInterval() { return scaled(300s); }
inline milliseconds selectorFirstWait() { return scaled(3s); }
inline milliseconds selectorRetryPause() { return scaled(2s); }
inline milliseconds savedNodeProbe() { return scaled(3s); }
inline milliseconds cachedLatencyWait() { return scaled(3s); }
inline milliseconds liveLatencyTimeout() { return scaled(5s); }
inline milliseconds ruleSetRefreshDelay() { return scaled(5s); }
inline milliseconds updateCheckDelay() { return scaled(2s); }
inline milliseconds homeReconnectInterval() { return scaled(60s); }
// Home screen: the notice carousel turns this often, and turns again this long after
// the pointer left it.
inline milliseconds noticeTurnInterval() { return scaled(4s); }
// Dashboard: its purchase and settings tabs load their data this long after its first
// frame (while the first start of the core waits for it), unless a tab opens sooner.
inline milliseconds dashboardPagesDelay() { return scaled(1500ms); }
inline milliseconds noticeResumeDelay() { return scaled(3s); }
// Home screen: a core that ends on its own again within this long is not started again
// until the user asks.
inline milliseconds coreExitWindow() { return scaled(60s); }
// Update check: the connect and the receive limit of a custom update address.
inline milliseconds updateCheckConnectTimeout() { return scaled(5s); }
inline milliseconds updateCheckReceiveTimeout() { return scaled(5s); }
// Tray: the wait for the engine's exit clean-up in the quit sequence.
inline milliseconds trayQuitEngineBudget() { return scaled(6s); }
// The order detail asks the panel this often whether a pending order was paid.
inline milliseconds orderStatusPoll() { return scaled(5s); }
// Support tickets: an open ticket's page asks the panel for new answers this often.
inline milliseconds ticketPollInterval() { return scaled(5s); }
} // namespace durations

} // namespace platform

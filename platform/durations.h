#pragma once
// The application's named durations, in one place. Their timers and the "now" they are
// measured against go through platform/clock.h, which a test drives.

#include <chrono>

namespace platform {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Named durations. Each later area adds its own here, in one place.
namespace durations {
constexpr milliseconds panelApiTimeout() { return 10s; }
constexpr milliseconds discoveryTimeout() { return 5s; }
constexpr milliseconds launchedAtLoginTimeout() { return 5s; }
// The application picker's listing of running processes.
constexpr milliseconds processListLimit() { return 5s; }
constexpr milliseconds toastShort() { return 3s; }
constexpr milliseconds toastLong() { return 4s; }
constexpr milliseconds exitBudget() { return 6s; }
constexpr milliseconds sessionExpiryRecheck() { return 3s; }
// Start-up: how long the window may stay hidden while the first screen is chosen
// without the network (the saved token and route are read); past it the loading
// screen shows.
constexpr milliseconds loadingScreenDelay() { return 300ms; }
// Host: the core child's liveness check after its spawn; how long a stopped child may
// take to end on SIGTERM before it is killed; the limit of one system-tool run
// (xattr, pkill, pgrep).
constexpr milliseconds coreLivenessCheck() { return 1000ms; }
constexpr milliseconds coreStopGrace() { return 3s; }
constexpr milliseconds hostToolTimeout() { return 10s; }
constexpr milliseconds toastFadeIn() { return 260ms; }
constexpr milliseconds toastFadeOut() { return 200ms; }
// After a discovery run without a winner, unforced discovery is refused this long.
constexpr milliseconds apiProbeCooldown() { return 15s; }
// The DNS-over-HTTPS resolvers of one name start this far apart.
constexpr milliseconds dohResolverStagger() { return 1s; }
// One step of the e-mail code cool-down (60 steps).
constexpr milliseconds codeCooldownTick() { return 1s; }
// The support chat: how long after the user's click or key a navigation may still go to
// the browser.
constexpr milliseconds chatUserActionWindow() { return 5s; }
// How long the private page that forwards the browser to a secret-bearing address is
// kept for the browser to read it.
constexpr milliseconds forwardingPageLifetime() { return 60s; }
// Engine: the core's liveness wait after a start, the judgement of a hot reload, the
// delayed removal of the plain configuration, the core's configuration check, the
// cache-file polling and the stray-core sweep, the control API, the rule-set download,
// the exit clean-up's per-job budgets.
constexpr milliseconds coreStartLiveness() { return 1500ms; }
constexpr milliseconds coreReloadJudge() { return 2s; }
constexpr milliseconds plainConfigCleanup() { return 3s; }
constexpr milliseconds coreCheckTimeout() { return 10s; }
constexpr milliseconds cacheWaitFirst() { return 2s; }
constexpr milliseconds cacheWaitAfterSweep() { return 3s; }
constexpr milliseconds cachePollInterval() { return 250ms; }
constexpr milliseconds pgrepTimeout() { return 10s; }
constexpr milliseconds lsofTimeout() { return 15s; }
constexpr milliseconds psTimeout() { return 5s; }
constexpr milliseconds strayTermGrace() { return 2s; }
constexpr milliseconds strayKillGrace() { return 1s; }
constexpr milliseconds strayExitPoll() { return 200ms; }
constexpr milliseconds daemonStopTimeout() { return 20s; }
constexpr milliseconds daemonStopExitTimeout() { return 3s; }
constexpr milliseconds exitProxyBudget() { return 3s; }
constexpr milliseconds exitDnsBudget() { return 3s; }
constexpr milliseconds exitCoreBudget() { return 4s; }
constexpr milliseconds clashApiTimeout() { return 3s; }
constexpr milliseconds clashApiLatencyExtra() { return 2s; }
// How long a control API request may wait for one of the connections to the core.
constexpr milliseconds clashApiQueueLimit() { return 30s; }
constexpr milliseconds ruleSetConnectTimeout() { return 15s; }
constexpr milliseconds ruleSetResponseTimeout() { return 20s; }
constexpr milliseconds ruleSetBodyTimeout() { return 60s; }
constexpr milliseconds systemToolTimeout() { return 15s; }
// The check, before anything is offered, that the system can ask for administrator rights.
constexpr milliseconds adminProbeTimeout() { return 5s; }
// The longest a read of the credential store may take (a keyring that prompts or never
// answers counts as unreadable).
constexpr milliseconds credentialReadTimeout() { return 1500ms; }
// Home screen: the re-entry refresh interval, the selector polling's first wait and
// retry pause, the saved node's delay test, the cached-latency passes and the live
// delay test, the rule-set refresh after a start, the update check after a fetch, the
// offline reconnect timer.
constexpr milliseconds homeRefreshInterval() { return 300s; }
constexpr milliseconds selectorFirstWait() { return 3s; }
constexpr milliseconds selectorRetryPause() { return 2s; }
constexpr milliseconds savedNodeProbe() { return 3s; }
constexpr milliseconds cachedLatencyWait() { return 3s; }
constexpr milliseconds liveLatencyTimeout() { return 5s; }
constexpr milliseconds ruleSetRefreshDelay() { return 5s; }
constexpr milliseconds updateCheckDelay() { return 2s; }
constexpr milliseconds homeReconnectInterval() { return 60s; }
// Home screen: the notice carousel turns this often, and turns again this long after
// the pointer left it.
constexpr milliseconds noticeTurnInterval() { return 4s; }
// Dashboard: its purchase and settings tabs load their data this long after its first
// frame (while the first start of the core waits for it), unless a tab opens sooner.
constexpr milliseconds dashboardPagesDelay() { return 1500ms; }
constexpr milliseconds noticeResumeDelay() { return 3s; }
// Home screen: a core that ends on its own again within this long is not started again
// until the user asks.
constexpr milliseconds coreExitWindow() { return 60s; }
// Subscription download: the limit until the answer's head, then the body's own.
constexpr milliseconds subscriptionConnectTimeout() { return 15s; }
constexpr milliseconds subscriptionReceiveTimeout() { return 20s; }
// Update check: the connect and the receive limit of a custom update address.
constexpr milliseconds updateCheckConnectTimeout() { return 5s; }
constexpr milliseconds updateCheckReceiveTimeout() { return 5s; }
// Tray: the wait for the engine's exit clean-up in the quit sequence.
constexpr milliseconds trayQuitEngineBudget() { return 6s; }
// The order detail asks the panel this often whether a pending order was paid.
constexpr milliseconds orderStatusPoll() { return 5s; }
// Support tickets: an open ticket's page asks the panel for new answers this often.
constexpr milliseconds ticketPollInterval() { return 5s; }
} // namespace durations

} // namespace platform

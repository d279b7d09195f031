/*
 * Forwards the calls of the engine interface to the static functions that do the work: running the
 * core and proxy settings to SingboxService, the helper to SingboxDaemon, live groups, modes and
 * latencies to SingboxClashApi, and core and rule-set files to SingboxBinary. Nearly all methods
 * just hand back the task they receive, so its result or exception goes straight to whoever awaits
 * it. Only importCore() and adminPromptMissing() are coroutines of their own, because they drop or
 * reshape a result.
 */
#include "services/singbox/singbox_engine.h"

#include "services/singbox/singbox_clash_api.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_service.h"

SingboxEngine &SingboxEngine::instance() {
    // Created on first use and never deleted, so it stays valid for code that still runs while
    // static objects are destroyed at exit.
    static SingboxEngine *engine = new SingboxEngine;
    return *engine;
}

QCoro::Task<bool> SingboxEngine::isRunning() { return SingboxService::isRunning(); }

QCoro::Task<void> SingboxEngine::connect(Nodes nodes, bool tun, bool reuseCurrentPorts) {
    return SingboxService::connectWithNodes(std::move(nodes), tun, reuseCurrentPorts);
}

QCoro::Task<void> SingboxEngine::reload(Nodes nodes, bool tun) { return SingboxService::reloadRunningCore(std::move(nodes), tun); }

QCoro::Task<bool> SingboxEngine::restart() { return SingboxService::restartCore(); }

QCoro::Task<void> SingboxEngine::stop(bool sweepElevatedOrphans) { return SingboxService::stop(sweepElevatedOrphans); }

// Returned by value, so changing the result does not touch the list the service holds.
std::optional<ProxyEngine::Nodes> SingboxEngine::runningNodes() const { return SingboxService::lastNodes; }

QCoro::Task<void> SingboxEngine::logLastExitReport() { return SingboxService::logLastExitReport(); }

// Awaited here instead of passed on, which drops whatever the call yields and leaves a plain task.
QCoro::Task<void> SingboxEngine::importCore() { co_await SingboxBinary::ensureBinaryFromAssetsIfMissing(); }

QCoro::Task<void> SingboxEngine::shutdownForExit() { return SingboxService::shutdownForExit(); }

QCoro::Task<void> SingboxEngine::setSystemProxy() { return SingboxService::setSystemProxy(); }

QCoro::Task<void> SingboxEngine::clearSystemProxy() { return SingboxService::clearSystemProxy(); }

QCoro::Task<void> SingboxEngine::setTunPermission() { return SingboxService::setTunPermission(); }

QCoro::Task<void> SingboxEngine::clearTunPermission() { return SingboxService::clearTunPermission(); }

QCoro::Task<std::optional<platform::AdminPromptProblem>> SingboxEngine::adminPromptMissing() {
    const platform::AdminPromptProblem problem = co_await platform::AdminPrompt::problemBeforeAsking(EngineState::osBackend);
    // Callers get an empty optional when the prompt can be shown, so a value always names a real
    // obstacle.
    if (problem == platform::AdminPromptProblem::none) co_return std::nullopt;
    co_return problem;
}

QCoro::Task<bool> SingboxEngine::helperAvailable(bool force) { return SingboxDaemon::isAvailable(force); }

// The shipped size is a default argument and so is looked up at each call.
QCoro::Task<bool> SingboxEngine::helperCoreOutdated() { return SingboxDaemon::isCoreOutdated(); }

// The core to install is the runnable one, found anew at each call.
QCoro::Task<void> SingboxEngine::installHelper() { return SingboxDaemon::install(); }

QCoro::Task<void> SingboxEngine::uninstallHelper() { return SingboxDaemon::uninstall(); }

QCoro::Task<std::optional<nlohmann::json>> SingboxEngine::groupInfo(QString group) {
    return SingboxClashApi::fetchGroupInfo(std::move(group));
}

QCoro::Task<std::optional<QString>> SingboxEngine::groupNow(QString group) { return SingboxClashApi::fetchGroupNow(std::move(group)); }

QCoro::Task<void> SingboxEngine::switchNode(QString tag) { return SingboxClashApi::switchNode(std::move(tag)); }

QCoro::Task<void> SingboxEngine::setRoutingMode(QString mode) { return SingboxClashApi::setClashMode(std::move(mode)); }

QCoro::Task<std::optional<nlohmann::json>> SingboxEngine::routingConfig() { return SingboxClashApi::fetchClashConfig(); }

QCoro::Task<std::optional<int>> SingboxEngine::cachedLatency(QString tag) {
    return SingboxClashApi::fetchNodeCachedLatency(std::move(tag));
}

QCoro::Task<std::optional<int>> SingboxEngine::measureLatency(QString tag, std::chrono::milliseconds timeout) {
    return SingboxClashApi::measureNodeLatencyViaClashApi(std::move(tag), timeout);
}

QCoro::Task<RuleSetUpdateResult> SingboxEngine::updateRuleSets(std::optional<int> mixedPort) {
    return SingboxBinary::updateRuleSets(mixedPort);
}

std::optional<QDateTime> SingboxEngine::ruleSetDate() { return SingboxBinary::ruleSetUpdatedAt(); }

#pragma once
// The proxy engine itself: every call of ProxyEngine made by the engine's services
// (SingboxService, SingboxDaemon, SingboxClashApi, SingboxBinary). It keeps no state of
// its own (the benchmarks derive from it to stand in for single calls).

#include "services/singbox/proxy_engine.h"

class SingboxEngine : public ProxyEngine {
public:
    // The process's engine.
    static SingboxEngine &instance();

    QCoro::Task<bool> isRunning() override;
    QCoro::Task<void> connect(Nodes nodes, bool tun, bool reuseCurrentPorts) override;
    QCoro::Task<void> reload(Nodes nodes, bool tun) override;
    QCoro::Task<bool> restart() override;
    QCoro::Task<void> stop(bool sweepElevatedOrphans) override;
    std::optional<Nodes> runningNodes() const override;

    QCoro::Task<void> logLastExitReport() override;
    QCoro::Task<void> importCore() override;
    QCoro::Task<void> shutdownForExit() override;

    QCoro::Task<void> setSystemProxy() override;
    QCoro::Task<void> clearSystemProxy() override;
    QCoro::Task<void> setTunPermission() override;
    QCoro::Task<void> clearTunPermission() override;
    QCoro::Task<std::optional<platform::AdminPromptProblem>> adminPromptMissing() override;

    QCoro::Task<bool> helperAvailable(bool force) override;
    QCoro::Task<bool> helperCoreOutdated() override;
    QCoro::Task<void> installHelper() override;
    QCoro::Task<void> uninstallHelper() override;

    QCoro::Task<std::optional<nlohmann::json>> groupInfo(QString group) override;
    QCoro::Task<std::optional<QString>> groupNow(QString group) override;
    QCoro::Task<void> switchNode(QString tag) override;
    QCoro::Task<void> setRoutingMode(QString mode) override;
    QCoro::Task<std::optional<nlohmann::json>> routingConfig() override;
    QCoro::Task<std::optional<int>> cachedLatency(QString tag) override;
    QCoro::Task<std::optional<int>> measureLatency(QString tag, std::chrono::milliseconds timeout) override;

    QCoro::Task<RuleSetUpdateResult> updateRuleSets(std::optional<int> mixedPort) override;
    std::optional<QDateTime> ruleSetDate() override;
};

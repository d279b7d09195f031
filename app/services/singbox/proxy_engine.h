#pragma once
// The proxy engine as the rest of the application calls it: the core's start, reload,
// restart and stop, the system proxy and enhanced-mode rights, the privileged helper,
// the core's control API and the rule sets. SingboxEngine (singbox_engine.h) is the
// engine itself; the connection controller, the start-up sequence, the tray and the
// settings pages are given one (tests give a fake). The facts of the core that runs and
// the engine's announcements stay in EngineState.

#include "services/singbox/singbox_binary.h"

#include "platform/os/admin_prompt.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class ProxyEngine {
public:
    // The node records in one JSON array, the form the engine and the builder read.
    using Nodes = nlohmann::ordered_json;

    virtual ~ProxyEngine() = default;

    // ---- the core ----
    virtual QCoro::Task<bool> isRunning() = 0;
    // Starts on fresh ports (or on the current ones) with `nodes`.
    virtual QCoro::Task<void> connect(Nodes nodes, bool tun, bool reuseCurrentPorts) = 0;
    // Gives the running core a new node list on its ports.
    virtual QCoro::Task<void> reload(Nodes nodes, bool tun) = 0;
    // Restarts the core on its ports with what is stored (rules, chained proxies, LAN
    // sharing); false when it could not.
    virtual QCoro::Task<bool> restart() = 0;
    virtual QCoro::Task<void> stop(bool sweepElevatedOrphans) = 0;
    // The node list the running core was last given (none before the first).
    virtual std::optional<Nodes> runningNodes() const = 0;

    // ---- before the first start, and at the exit ----
    virtual QCoro::Task<void> logLastExitReport() = 0;
    // Copies the core from the assets when it is missing.
    virtual QCoro::Task<void> importCore() = 0;
    // The exit clean-up: the system proxy, the DNS setting and the core.
    virtual QCoro::Task<void> shutdownForExit() = 0;

    // ---- the system proxy and enhanced-mode rights ----
    virtual QCoro::Task<void> setSystemProxy() = 0;
    virtual QCoro::Task<void> clearSystemProxy() = 0;
    virtual QCoro::Task<void> setTunPermission() = 0;
    virtual QCoro::Task<void> clearTunPermission() = 0;
    // What keeps this system from asking for administrator rights at all, found out
    // without asking (no prompt tool, no authority to ask through); none when it can ask.
    virtual QCoro::Task<std::optional<platform::AdminPromptProblem>> adminPromptMissing() = 0;

    // ---- the privileged helper ----
    // It answers (`force`: asked again rather than the answer of the last 3 s).
    virtual QCoro::Task<bool> helperAvailable(bool force) = 0;
    // Its copy of the core differs from the core shipped with the application.
    virtual QCoro::Task<bool> helperCoreOutdated() = 0;
    virtual QCoro::Task<void> installHelper() = 0;
    virtual QCoro::Task<void> uninstallHelper() = 0;

    // ---- the core's control API ----
    virtual QCoro::Task<std::optional<nlohmann::json>> groupInfo(QString group) = 0;
    virtual QCoro::Task<std::optional<QString>> groupNow(QString group) = 0;
    virtual QCoro::Task<void> switchNode(QString tag) = 0;
    // The routing mode of the running core; fails unless the core took it.
    virtual QCoro::Task<void> setRoutingMode(QString mode) = 0;
    // The control API's configuration ("mode", "mode-list"); none when it does not answer.
    virtual QCoro::Task<std::optional<nlohmann::json>> routingConfig() = 0;
    virtual QCoro::Task<std::optional<int>> cachedLatency(QString tag) = 0;
    virtual QCoro::Task<std::optional<int>> measureLatency(QString tag, std::chrono::milliseconds timeout) = 0;

    // ---- rule sets ----
    // Downloads the rule sets, through the core's mixed port when one is given.
    virtual QCoro::Task<RuleSetUpdateResult> updateRuleSets(std::optional<int> mixedPort) = 0;
    virtual std::optional<QDateTime> ruleSetDate() = 0;
};

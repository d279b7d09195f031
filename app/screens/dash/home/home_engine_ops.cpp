// The home screen's engine calls as the engine itself makes them.

#include "screens/dash/home/home_state.h"

#include "services/singbox/admin_rights.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_clash_api.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_service.h"

// Fills the table with lambdas that capture nothing, so the returned object can be copied or
// outlive this call freely. Each one looks up the engine's state when it is invoked, not when the
// table is built.
HomeEngineOps HomeEngineOps::defaults() {
    HomeEngineOps o;
    o.isRunning = [] { return SingboxService::isRunning(); };
    o.connect = [](Nodes nodes, bool tun, bool reuse) { return SingboxService::connectWithNodes(std::move(nodes), tun, reuse); };
    o.reload = [](Nodes nodes, bool tun) { return SingboxService::reloadRunningCore(std::move(nodes), tun); };
    o.stop = [] { return SingboxService::stop(); };
    // The lambda's deduced return type drops any reference, so it hands back a copy of the list;
    // later changes to lastNodes don't reach it.
    o.runningNodes = [] { return SingboxService::lastNodes; };
    o.setSystemProxy = [] { return SingboxService::setSystemProxy(); };
    o.clearSystemProxy = [] { return SingboxService::clearSystemProxy(); };
    o.setTunPermission = [] { return SingboxService::setTunPermission(); };
    o.clearTunPermission = [] { return SingboxService::clearTunPermission(); };
    o.helperAvailable = [] { return SingboxDaemon::isAvailable(); };
    o.installHelper = [] { return SingboxDaemon::install(); };
    // The return type is spelled out because the two returns, an exception_ptr and nullptr, would
    // not deduce to one type. The leading :: picks the free function over the member of the same
    // name. The error is wrapped, not thrown; null means nothing is missing.
    o.adminPromptMissing = []() -> std::exception_ptr {
        if (auto missing = ::adminPromptMissing()) return std::make_exception_ptr(*missing);
        return nullptr;
    };
    o.groupInfo = [](QString group) { return SingboxClashApi::fetchGroupInfo(std::move(group)); };
    o.groupNow = [](QString group) { return SingboxClashApi::fetchGroupNow(std::move(group)); };
    o.switchNode = [](QString tag) { return SingboxClashApi::switchNode(std::move(tag)); };
    o.setClashMode = [](QString mode) { return SingboxClashApi::setClashMode(std::move(mode)); };
    o.cachedLatency = [](QString tag) { return SingboxClashApi::fetchNodeCachedLatency(std::move(tag)); };
    o.measureLatency = [](QString tag, std::chrono::milliseconds timeout) {
        return SingboxClashApi::measureNodeLatencyViaClashApi(std::move(tag), timeout);
    };
    // A coroutine of its own, so the table's call yields no value whatever the awaited one
    // returns; a failure thrown there still reaches whoever awaits this task.
    o.updateRuleSets = [](int port) -> QCoro::Task<void> { co_await SingboxBinary::updateRuleSets(port); };
    return o;
}

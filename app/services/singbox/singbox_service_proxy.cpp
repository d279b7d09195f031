// System proxy and TUN permission of SingboxService.

#include "services/singbox/singbox_service.h"

#include "services/host_channel.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_daemon.h"

#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/os/system_proxy.h"

namespace {

platform::SerialQueue &proxyOps() {
    static platform::SerialQueue queue;
    return queue;
}

// The address the core's mixed inbound can have: loopback, at one of the ports the
// start tries from the base port on.
platform::OwnProxyAddress ownAddress() {
    platform::OwnProxyAddress own;
    own.firstPort = RunningCore::kMixedBasePort;
    own.lastPort = RunningCore::kMixedBasePort + SingboxService::kPortTries - 1;
    return own;
}

QCoro::Task<void> setSystemProxyNow() {
    // The port is read when the operation runs, not when it was queued.
    const int port = EngineState::instance().core().mixedPort;
    co_await platform::SystemProxy::apply(EngineState::osBackend, QStringLiteral("127.0.0.1"), port, ownAddress());
    EngineState::instance().setSystemProxyOn(true);
}

// Settings that the user pointed elsewhere are left alone.
QCoro::Task<void> clearSystemProxyNow() {
    co_await platform::SystemProxy::release(EngineState::osBackend, ownAddress());
    EngineState::instance().setSystemProxyOn(false);
}

QCoro::Task<void> tunPermissionCall(QString method) {
    if (co_await SingboxDaemon::isAvailable(false)) co_return;
    platform::json args = platform::json::object();
    args["binaryPath"] = SingboxBinary::resolveRunnableBinaryPath().toStdString();
    co_await hostChannel().invokeMethod(method, args);
}

} // namespace

QCoro::Task<void> SingboxService::_queueProxyOp(std::function<QCoro::Task<void>()> op) {
    co_await proxyOps().enqueue<void>(std::move(op));
}

QCoro::Task<void> SingboxService::setSystemProxy() {
    std::function<QCoro::Task<void>()> op = [] { return setSystemProxyNow(); };
    co_await _queueProxyOp(std::move(op));
}

QCoro::Task<void> SingboxService::clearSystemProxy() {
    std::function<QCoro::Task<void>()> op = [] { return clearSystemProxyNow(); };
    co_await _queueProxyOp(std::move(op));
}

QCoro::Task<void> SingboxService::setTunPermission() { co_await tunPermissionCall(QStringLiteral("setTunPermission")); }

QCoro::Task<void> SingboxService::clearTunPermission() {
    co_await tunPermissionCall(QStringLiteral("clearTunPermission"));
}

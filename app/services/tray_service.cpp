#include "services/tray_service.h"

// The tray bridge's channel work is filled in with the tray menu; until then init and
// destroy complete without effect.

std::function<void(bool)> TrayService::onProxyToggled;
std::function<void(bool)> TrayService::onTunToggle;
std::function<void(const QString &)> TrayService::onNodeSwitched;

QCoro::Task<void> TrayService::init() { co_return; }

QCoro::Task<void> TrayService::destroy() { co_return; }

void TrayService::resetForTesting() {
    onProxyToggled = nullptr;
    onTunToggle = nullptr;
    onNodeSwitched = nullptr;
}

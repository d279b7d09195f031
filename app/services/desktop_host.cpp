/*
 * Answers the application's requests to its host by passing them on: the tray to TrayService, the
 * login item to LaunchAtLogin, tray visibility and exit to the platform layer. Only the LAN
 * address is worked out here.
 */
#include "services/desktop_host.h"

#include "services/launch_at_login.h"
#include "services/singbox/singbox_engine.h"
#include "services/tray_service.h"

#include "platform/app_lifecycle.h"
#include "platform/window_controller.h"

#include <QHostAddress>
#include <QNetworkInterface>

// Made on the first call and never deleted, so the reference stays valid even while other static
// objects are destroyed at exit.
DesktopHost &DesktopHost::instance() {
    static DesktopHost *host = new DesktopHost(SingboxEngine::instance());
    return *host;
}

QCoro::Task<void> DesktopHost::setUpTray() { co_await TrayService::init(m_engine, *this); }

QCoro::Task<void> DesktopHost::removeTray() { co_await TrayService::destroy(); }

bool DesktopHost::showsTray() { return platform::WindowController::instance().canHideToTray(); }

QCoro::Task<void> DesktopHost::quit() { co_await platform::exitApplication(0); }

QCoro::Task<bool> DesktopHost::launchesAtLogin() { co_return co_await LaunchAtLogin::isEnabled(); }

QCoro::Task<void> DesktopHost::setLaunchAtLogin(bool on) { co_await LaunchAtLogin::setEnabled(on); }

std::optional<QString> DesktopHost::lanAddress() {
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress a = entry.ip();
            if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal()) continue;
            return a.toString();
        }
    }
    return std::nullopt;
}

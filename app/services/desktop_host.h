#pragma once
// The desktop itself as the application's host: the tray item of TrayService, the
// application's exit request, the login item through the host, and the network
// interfaces.

#include "services/app_host.h"

class ProxyEngine;

class DesktopHost final : public AppHost {
public:
    // The process's desktop; its tray item works on the process's engine.
    static DesktopHost &instance();

    QCoro::Task<void> setUpTray() override;
    QCoro::Task<void> removeTray() override;
    bool showsTray() override;
    QCoro::Task<void> quit() override;
    QCoro::Task<bool> launchesAtLogin() override;
    QCoro::Task<void> setLaunchAtLogin(bool on) override;
    std::optional<QString> lanAddress() override;

private:
    explicit DesktopHost(ProxyEngine &engine) : m_engine(engine) {}
    ProxyEngine &m_engine;
};

#pragma once
// What the application asks of the desktop around it, apart from the proxy engine: its
// tray item, quitting, starting at login and the machine's address on the LAN.
// DesktopHost (desktop_host.h) is the desktop itself; the start-up sequence, the
// tray and the advanced settings are given one (tests give a fake).

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppHost {
public:
    virtual ~AppHost() = default;

    // Creates the tray item (the menu-bar item on macOS) once; removes it.
    virtual QCoro::Task<void> setUpTray() = 0;
    virtual QCoro::Task<void> removeTray() = 0;
    // Whether the desktop shows tray icons (the menu bar always does on macOS).
    virtual bool showsTray() = 0;
    // Ends the application through its exit request (and so the exit clean-up).
    virtual QCoro::Task<void> quit() = 0;

    virtual QCoro::Task<bool> launchesAtLogin() = 0;
    virtual QCoro::Task<void> setLaunchAtLogin(bool on) = 0;
    // The first IPv4 address of the machine that is neither loopback nor link-local.
    virtual std::optional<QString> lanAddress() = 0;
};

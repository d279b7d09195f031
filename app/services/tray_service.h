#pragma once
// App's side of the host's menu-bar item (channel "ruvane/tray"). All state is static.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class TrayService {
public:
    // Creates the host's tray item once.
    static QCoro::Task<void> init();
    // Removes the tray item.
    static QCoro::Task<void> destroy();

    // Hooks the home screen sets while it exists and clears when it goes away.
    static std::function<void(bool)> onProxyToggled;
    static std::function<void(bool)> onTunToggle;
    static std::function<void(const QString &)> onNodeSwitched;

    static void resetForTesting();
};

#pragma once
// The user leaves a window of the application for another program's window (a browser)
// and comes back to it, as the window system reports it: the other window takes the
// activation, then `window` takes it back.

#include "support/test_env.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

// True once `window` has the focus again.
inline bool leaveAndComeBack(QWidget &window) {
    QWidget browser;
    browser.setWindowTitle(QStringLiteral("browser"));
    browser.resize(320, 200);
    browser.show();
    browser.activateWindow();
    waitUntil([&] { return QGuiApplication::focusWindow() == browser.windowHandle(); });
    window.activateWindow();
    waitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); });
    return QGuiApplication::focusWindow() == window.windowHandle();
}

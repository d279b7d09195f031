#pragma once
// The one application window: fixed size and look; its close button becomes an event
// for the registered window listener.

#include <QString>

#include <qcoro/qcorotask.h>

inline constexpr int kWindowWidth = 400;
inline constexpr int kWindowHeight = 647;

// Applies the window options once and, with `show`, shows and focuses the window.
QCoro::Task<void> setupDesktopWindow(QString title, bool show);

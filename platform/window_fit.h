#pragma once
// Where a fixed-size window goes on a screen: the whole window, frame included, inside
// the screen's available area, centred; on a screen too small for it, the content is
// scaled down (one factor for both sides) until it fits.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace platform {

struct WindowFit {
    QRect frame;        // the window with its frame, in screen coordinates
    QSize content;      // the window's content size on screen
    double scale = 1.0; // content on screen / content as designed (at most 1)
};

// `content` is the designed content size, `frame` the margins the window manager adds
// (title bar, borders), `available` the screen's area without panels and docks.
WindowFit fitWindow(QSize content, QMargins frame, QRect available);

} // namespace platform

#pragma once
// The first painted frame of a screen, for the start-up benchmarks. Qt sends no paint
// event to a widget whose children cover it with opaque paint (the dashboard lies
// wholly under the home page's background), so the frame counts once the screen or any
// widget inside it has been painted.

#include <QWidget>

#include <functional>

namespace first_frame {

// Calls `painted` once, after the first frame in which `view` or a widget inside it was
// painted has been flushed. Nothing is called when the view goes before that.
void watch(QWidget *view, std::function<void()> painted);

} // namespace first_frame

#pragma once
// The slide of a control's moving part (a switch's knob, a segmented control's thumb):
// from one place to another over `durationMs`, easing out, each step reported to
// `onValue`. The animation belongs to `owner` and deletes itself when it stops.

#include <QVariantAnimation>

#include <functional>

class QObject;

QVariantAnimation *startSlide(QObject *owner, double from, double to, int durationMs, std::function<void(double)> onValue);

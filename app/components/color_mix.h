#pragma once
// A colour `t` of the way from `a` to `b` (0 gives `a`, 1 gives `b`), alpha included:
// what a change of look shows in between.

#include <QColor>

inline QColor mixColors(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

#pragma once
// The usage ring of the tablet cards: a full track circle with an arc over it from
// twelve o'clock clockwise, both with rounded ends, fitted to the canvas width inside
// the stroke.

#include <QColor>
#include <QSizeF>

class QPainter;

struct CircularProgressPainter {
    double progress = 0.0; // meant 0 to 1; clamped when drawn
    QColor color;          // the arc
    QColor trackColor;     // the full ring under it
    double strokeWidth = 6.0;

    void paint(QPainter &p, const QSizeF &size) const;
    // A change of progress or of either colour; the stroke width alone does not count.
    bool shouldRepaint(const CircularProgressPainter &previous) const;
};

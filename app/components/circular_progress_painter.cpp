/*
 * Draws the ring with the caller's painter and hands it back with its pen, brush and hints as they
 * were.
 */
#include "components/circular_progress_painter.h"

#include <QPainter>

#include <algorithm>

void CircularProgressPainter::paint(QPainter &p, const QSizeF &size) const {
    const QPointF centre(size.width() / 2, size.height() / 2);
    // Half the stroke lies outside the path, so a width of 100 and a stroke of 6 give a radius of
    // 47. The height only centres the circle.
    const double r = (size.width() - strokeWidth) / 2;
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(trackColor, strokeWidth, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(circle);
    if (progress > 0) {
        // A progress of 0.25 gives 0.25 * 360 * 16 = 1440 units; anything above 1 stops at a full
        // turn.
        const double share = std::clamp(progress, 0.0, 1.0);
        p.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap));
        // Qt counts sixteenths of a degree anticlockwise from three o'clock: start at
        // twelve and run clockwise.
        p.drawArc(circle, 90 * 16, -int(std::lround(share * 360 * 16)));
    }
    p.restore();
}

bool CircularProgressPainter::shouldRepaint(const CircularProgressPainter &previous) const {
    return progress != previous.progress || color != previous.color || trackColor != previous.trackColor;
}

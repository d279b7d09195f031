#include "components/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace icons {

void paint(QPainter &p, Icon icon, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2.0, box.center().y() - s / 2.0);
    auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    // Two strokes joined at `corner`.
    auto stroke = [&](QPointF from, QPointF corner, QPointF to) {
        QPainterPath path;
        path.moveTo(from);
        path.lineTo(corner);
        path.lineTo(to);
        p.drawPath(path);
    };
    QPen pen(color, std::max(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::back:
        stroke(at(0.62, 0.2), at(0.32, 0.5), at(0.62, 0.8));
        break;
    case Icon::chevronDown:
        stroke(at(0.25, 0.4), at(0.5, 0.65), at(0.75, 0.4));
        break;
    case Icon::chevronRight:
        stroke(at(0.4, 0.22), at(0.66, 0.5), at(0.4, 0.78));
        break;
    case Icon::check:
        stroke(at(0.2, 0.52), at(0.42, 0.74), at(0.82, 0.3));
        break;
    case Icon::checkCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(at(0.06, 0.06), QSizeF(0.88 * s, 0.88 * s)));
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, std::max(1.4, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        stroke(at(0.28, 0.52), at(0.44, 0.67), at(0.73, 0.36));
        break;
    }
    case Icon::circle:
        p.drawEllipse(QRectF(at(0.1, 0.1), QSizeF(0.8 * s, 0.8 * s)));
        break;
    case Icon::refresh: {
        const QRectF ring(at(0.14, 0.14), QSizeF(0.72 * s, 0.72 * s));
        p.drawArc(ring, 40 * 16, 280 * 16);
        const QPointF tip(ring.center().x() + ring.width() / 2 * std::cos(40 * M_PI / 180),
                          ring.center().y() - ring.height() / 2 * std::sin(40 * M_PI / 180));
        p.drawLine(tip, tip + QPointF(-0.24 * s, -0.02 * s));
        p.drawLine(tip, tip + QPointF(0.02 * s, -0.24 * s));
        break;
    }
    case Icon::globe: {
        const QRectF ball(at(0.1, 0.1), QSizeF(0.8 * s, 0.8 * s));
        p.drawEllipse(ball);
        p.drawEllipse(QRectF(at(0.33, 0.1), QSizeF(0.34 * s, 0.8 * s)));
        p.drawLine(at(0.1, 0.5), at(0.9, 0.5));
        break;
    }
    case Icon::shield: {
        QPainterPath outline;
        outline.moveTo(at(0.5, 0.08));
        outline.lineTo(at(0.86, 0.22));
        outline.cubicTo(at(0.86, 0.6), at(0.68, 0.82), at(0.5, 0.92));
        outline.cubicTo(at(0.32, 0.82), at(0.14, 0.6), at(0.14, 0.22));
        outline.closeSubpath();
        p.drawPath(outline);
        stroke(at(0.34, 0.5), at(0.46, 0.62), at(0.67, 0.4));
        break;
    }
    case Icon::copy: {
        // Two sheets, the front one over the back one's corner.
        p.drawPolyline(QPolygonF({at(0.32, 0.68), at(0.12, 0.68), at(0.12, 0.12), at(0.68, 0.12), at(0.68, 0.32)}));
        p.drawRoundedRect(QRectF(at(0.32, 0.32), QSizeF(0.56 * s, 0.56 * s)), 0.1 * s, 0.1 * s);
        break;
    }
    case Icon::link: {
        // Two rounded links, slanted, hooked into each other.
        p.translate(at(0.5, 0.5));
        p.rotate(-45);
        const double lw = 0.5 * s, lh = 0.28 * s;
        p.drawRoundedRect(QRectF(-lw + 0.06 * s, -lh / 2, lw, lh), lh / 2, lh / 2);
        p.drawRoundedRect(QRectF(-0.06 * s, -lh / 2, lw, lh), lh / 2, lh / 2);
        break;
    }
    case Icon::speed: {
        // A gauge: an open arc with its needle.
        const QRectF dial(at(0.1, 0.16), QSizeF(0.8 * s, 0.8 * s));
        p.drawArc(dial, -20 * 16, 220 * 16);
        p.drawLine(dial.center(), at(0.72, 0.34));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double r = std::max(1.0, s * 0.07);
        p.drawEllipse(dial.center(), r, r);
        break;
    }
    case Icon::eye:
    case Icon::eyeOff: {
        QPainterPath lid;
        lid.moveTo(at(0.06, 0.5));
        lid.quadTo(at(0.5, 0.0), at(0.94, 0.5));
        lid.quadTo(at(0.5, 1.0), at(0.06, 0.5));
        p.drawPath(lid);
        p.drawEllipse(QRectF(at(0.36, 0.36), QSizeF(0.28 * s, 0.28 * s)));
        if (icon == Icon::eyeOff) p.drawLine(at(0.14, 0.12), at(0.86, 0.88));
        break;
    }
    case Icon::personAdd: {
        p.drawEllipse(QRectF(at(0.2, 0.12), QSizeF(0.32 * s, 0.32 * s)));
        QPainterPath body;
        body.moveTo(at(0.06, 0.88));
        body.cubicTo(at(0.06, 0.56), at(0.66, 0.56), at(0.66, 0.88));
        p.drawPath(body);
        p.drawLine(at(0.8, 0.3), at(0.8, 0.62));
        p.drawLine(at(0.64, 0.46), at(0.96, 0.46));
        break;
    }
    case Icon::info: {
        p.drawEllipse(QRectF(at(0.08, 0.08), QSizeF(0.84 * s, 0.84 * s)));
        p.drawLine(at(0.5, 0.46), at(0.5, 0.72));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double r = std::max(1.0, s * 0.06);
        p.drawEllipse(at(0.5, 0.31), r, r);
        break;
    }
    case Icon::routeFork: {
        p.drawLine(at(0.5, 0.92), at(0.5, 0.5));
        stroke(at(0.2, 0.12), at(0.2, 0.3), at(0.5, 0.5));
        stroke(at(0.8, 0.12), at(0.8, 0.3), at(0.5, 0.5));
        break;
    }
    case Icon::question: {
        p.drawEllipse(QRectF(at(0.08, 0.08), QSizeF(0.84 * s, 0.84 * s)));
        QPainterPath hook;
        hook.moveTo(at(0.36, 0.38));
        hook.cubicTo(at(0.36, 0.2), at(0.66, 0.2), at(0.64, 0.4));
        hook.cubicTo(at(0.62, 0.52), at(0.5, 0.52), at(0.5, 0.62));
        p.drawPath(hook);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double r = std::max(1.0, s * 0.06);
        p.drawEllipse(at(0.5, 0.75), r, r);
        break;
    }
    case Icon::phoneAndroid:
    case Icon::phoneIos: {
        const double w = s * 0.44;
        const QRectF body(at(0.28, 0.1), QSizeF(w, s * 0.8));
        p.drawRoundedRect(body, s * 0.08, s * 0.08);
        if (icon == Icon::phoneIos) {
            // A notch at the top.
            p.drawLine(at(0.44, 0.2), at(0.56, 0.2));
        } else {
            // A bar at the bottom.
            p.drawLine(at(0.42, 0.8), at(0.58, 0.8));
        }
        break;
    }
    case Icon::desktopWindows:
    case Icon::computer: {
        p.drawRoundedRect(QRectF(at(0.1, 0.16), QSizeF(0.8 * s, 0.52 * s)), s * 0.05, s * 0.05);
        p.drawLine(at(0.5, 0.68), at(0.5, 0.82));
        p.drawLine(at(0.32, 0.84), at(0.68, 0.84));
        if (icon == Icon::desktopWindows) {
            // Four panes.
            p.drawLine(at(0.5, 0.26), at(0.5, 0.58));
            p.drawLine(at(0.34, 0.42), at(0.66, 0.42));
        }
        break;
    }
    case Icon::laptopMac:
        p.drawRoundedRect(QRectF(at(0.18, 0.2), QSizeF(0.64 * s, 0.46 * s)), s * 0.05, s * 0.05);
        stroke(at(0.06, 0.74), at(0.94, 0.74), at(0.86, 0.8));
        p.drawLine(at(0.06, 0.74), at(0.14, 0.8));
        p.drawLine(at(0.14, 0.8), at(0.86, 0.8));
        break;
    case Icon::deviceOther:
        p.drawRoundedRect(QRectF(at(0.08, 0.22), QSizeF(0.5 * s, 0.56 * s)), s * 0.05, s * 0.05);
        p.drawRoundedRect(QRectF(at(0.66, 0.36), QSizeF(0.26 * s, 0.42 * s)), s * 0.04, s * 0.04);
        break;
    case Icon::add:
        p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
        p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
        break;
    case Icon::send: {
        QPainterPath plane;
        plane.moveTo(at(0.12, 0.2));
        plane.lineTo(at(0.88, 0.5));
        plane.lineTo(at(0.12, 0.8));
        plane.lineTo(at(0.24, 0.5));
        plane.closeSubpath();
        p.drawPath(plane);
        p.drawLine(at(0.24, 0.5), at(0.5, 0.5));
        break;
    }
    case Icon::trash:
        p.drawLine(at(0.16, 0.26), at(0.84, 0.26));
        stroke(at(0.38, 0.26), at(0.42, 0.14), at(0.58, 0.14));
        p.drawLine(at(0.58, 0.14), at(0.62, 0.26));
        stroke(at(0.24, 0.26), at(0.3, 0.86), at(0.7, 0.86));
        p.drawLine(at(0.7, 0.86), at(0.76, 0.26));
        p.drawLine(at(0.42, 0.4), at(0.42, 0.72));
        p.drawLine(at(0.58, 0.4), at(0.58, 0.72));
        break;
    case Icon::chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(at(0.08, 0.12), QSizeF(0.84 * s, 0.6 * s)), 0.16 * s, 0.16 * s);
        p.drawPath(bubble);
        stroke(at(0.3, 0.72), at(0.26, 0.9), at(0.48, 0.72));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double r = std::max(1.0, s * 0.055);
        for (const double x : {0.32, 0.5, 0.68}) p.drawEllipse(at(x, 0.42), r, r);
        break;
    }
    case Icon::translate: {
        // A speech card with a letter, and the script of another language behind it.
        p.drawRoundedRect(QRectF(at(0.08, 0.1), QSizeF(0.52 * s, 0.52 * s)), 0.08 * s, 0.08 * s);
        stroke(at(0.2, 0.52), at(0.34, 0.2), at(0.48, 0.52));
        p.drawLine(at(0.25, 0.41), at(0.43, 0.41));
        QPainterPath second;
        second.moveTo(at(0.6, 0.38));
        second.lineTo(at(0.92, 0.38));
        second.lineTo(at(0.92, 0.9));
        second.lineTo(at(0.4, 0.9));
        second.lineTo(at(0.4, 0.62));
        p.drawPath(second);
        p.drawLine(at(0.56, 0.56), at(0.8, 0.56));
        stroke(at(0.74, 0.56), at(0.68, 0.72), at(0.56, 0.8));
        p.drawLine(at(0.64, 0.66), at(0.8, 0.8));
        break;
    }
    case Icon::mail: {
        p.drawRoundedRect(QRectF(at(0.08, 0.2), QSizeF(0.84 * s, 0.6 * s)), 0.08 * s, 0.08 * s);
        stroke(at(0.12, 0.26), at(0.5, 0.56), at(0.88, 0.26));
        break;
    }
    case Icon::wallet: {
        p.drawRoundedRect(QRectF(at(0.08, 0.22), QSizeF(0.84 * s, 0.64 * s)), 0.1 * s, 0.1 * s);
        p.drawLine(at(0.2, 0.22), at(0.66, 0.1));
        p.drawRoundedRect(QRectF(at(0.6, 0.44), QSizeF(0.32 * s, 0.2 * s)), 0.06 * s, 0.06 * s);
        break;
    }
    case Icon::gift: {
        p.drawRect(QRectF(at(0.16, 0.44), QSizeF(0.68 * s, 0.46 * s)));
        p.drawRect(QRectF(at(0.1, 0.3), QSizeF(0.8 * s, 0.14 * s)));
        p.drawLine(at(0.5, 0.3), at(0.5, 0.9));
        QPainterPath bow;
        bow.moveTo(at(0.5, 0.3));
        bow.cubicTo(at(0.3, 0.06), at(0.16, 0.26), at(0.5, 0.3));
        bow.moveTo(at(0.5, 0.3));
        bow.cubicTo(at(0.7, 0.06), at(0.84, 0.26), at(0.5, 0.3));
        p.drawPath(bow);
        break;
    }
    case Icon::receipt: {
        QPainterPath paper;
        paper.moveTo(at(0.2, 0.08));
        paper.lineTo(at(0.8, 0.08));
        paper.lineTo(at(0.8, 0.92));
        paper.lineTo(at(0.7, 0.84));
        paper.lineTo(at(0.6, 0.92));
        paper.lineTo(at(0.5, 0.84));
        paper.lineTo(at(0.4, 0.92));
        paper.lineTo(at(0.3, 0.84));
        paper.lineTo(at(0.2, 0.92));
        paper.closeSubpath();
        p.drawPath(paper);
        for (const double y : {0.3, 0.46, 0.62}) p.drawLine(at(0.34, y), at(0.66, y));
        break;
    }
    case Icon::dataUsage: {
        const QRectF ring(at(0.12, 0.12), QSizeF(0.76 * s, 0.76 * s));
        p.drawArc(ring, 100 * 16, 250 * 16);
        QColor faint = color;
        faint.setAlphaF(color.alphaF() * 0.4);
        p.setPen(QPen(faint, pen.widthF(), Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 0, 80 * 16);
        break;
    }
    case Icon::ticket: {
        QPainterPath t;
        t.moveTo(at(0.08, 0.22));
        t.lineTo(at(0.92, 0.22));
        t.lineTo(at(0.92, 0.4));
        t.arcTo(QRectF(at(0.82, 0.4), QSizeF(0.2 * s, 0.2 * s)), 90, 180);
        t.lineTo(at(0.92, 0.78));
        t.lineTo(at(0.08, 0.78));
        t.lineTo(at(0.08, 0.6));
        t.arcTo(QRectF(at(-0.02, 0.4), QSizeF(0.2 * s, 0.2 * s)), 270, 180);
        t.closeSubpath();
        p.drawPath(t);
        p.setPen(QPen(color, pen.widthF(), Qt::DotLine, Qt::RoundCap));
        p.drawLine(at(0.62, 0.28), at(0.62, 0.72));
        break;
    }
    case Icon::lock: {
        p.drawRoundedRect(QRectF(at(0.18, 0.44), QSizeF(0.64 * s, 0.46 * s)), 0.08 * s, 0.08 * s);
        QPainterPath shackle;
        shackle.moveTo(at(0.32, 0.44));
        shackle.lineTo(at(0.32, 0.3));
        shackle.cubicTo(at(0.32, 0.06), at(0.68, 0.06), at(0.68, 0.3));
        shackle.lineTo(at(0.68, 0.44));
        p.drawPath(shackle);
        p.drawLine(at(0.5, 0.6), at(0.5, 0.74));
        break;
    }
    case Icon::devices: {
        p.drawRoundedRect(QRectF(at(0.06, 0.16), QSizeF(0.62 * s, 0.46 * s)), 0.05 * s, 0.05 * s);
        p.drawLine(at(0.26, 0.8), at(0.5, 0.8));
        p.drawLine(at(0.37, 0.62), at(0.37, 0.8));
        p.drawRoundedRect(QRectF(at(0.66, 0.38), QSizeF(0.28 * s, 0.5 * s)), 0.05 * s, 0.05 * s);
        break;
    }
    case Icon::card: {
        p.drawRoundedRect(QRectF(at(0.06, 0.2), QSizeF(0.88 * s, 0.6 * s)), 0.08 * s, 0.08 * s);
        p.drawLine(at(0.06, 0.38), at(0.94, 0.38));
        p.drawLine(at(0.18, 0.62), at(0.42, 0.62));
        break;
    }
    case Icon::palette: {
        QPainterPath board;
        board.moveTo(at(0.5, 0.08));
        board.cubicTo(at(0.04, 0.08), at(0.04, 0.92), at(0.5, 0.92));
        board.cubicTo(at(0.62, 0.92), at(0.6, 0.74), at(0.68, 0.7));
        board.cubicTo(at(0.8, 0.64), at(0.94, 0.72), at(0.94, 0.48));
        board.cubicTo(at(0.94, 0.24), at(0.74, 0.08), at(0.5, 0.08));
        p.drawPath(board);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const double r = std::max(1.0, s * 0.06);
        for (const QPointF &d : {QPointF(0.3, 0.36), QPointF(0.5, 0.24), QPointF(0.7, 0.34), QPointF(0.28, 0.6)})
            p.drawEllipse(at(d.x(), d.y()), r, r);
        break;
    }
    }
    p.restore();
}

QIcon make(Icon icon, const QColor &color, int size) {
    QIcon result;
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pm(int(size * ratio), int(size * ratio));
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(p, icon, QRectF(0, 0, size, size), color);
        p.end();
        result.addPixmap(pm);
    }
    return result;
}

} // namespace icons

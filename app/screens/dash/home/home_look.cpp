#include "screens/dash/home/home_look.h"

#include <QFontMetricsF>
#include <QPainter>

CardLines::CardLines(const QFont &base, const HomeLook &look, double smallPx, double largePx)
    : small(base), large(base), gap(look.px(2)) {
    small.setPixelSize(std::max(1, look.ipx(smallPx)));
    large.setPixelSize(std::max(1, look.ipx(largePx)));
    large.setWeight(QFont::DemiBold);
}

double CardLines::height() const { return QFontMetricsF(small).height() + gap + QFontMetricsF(large).height(); }

QRectF CardLines::paint(QPainter &p, double left, double boxHeight, const Line &first, const Line &second) const {
    const QFontMetricsF sm(small), lm(large);
    const double top = (boxHeight - height()) / 2;
    p.setFont(small);
    p.setPen(first.color);
    p.drawText(QRectF(left, top, first.width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(first.text, Qt::ElideRight, first.width));
    const QRectF secondBox(left, top + sm.height() + gap, second.width, lm.height());
    p.setFont(large);
    p.setPen(second.color);
    p.drawText(secondBox, Qt::AlignLeft | Qt::AlignVCenter, lm.elidedText(second.text, Qt::ElideRight, second.width));
    return secondBox;
}

void paintIconBox(QPainter &p, const QRectF &box, const HomeLook &look, const QColor &tint, icons::Icon icon, const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(box, look.px(11), look.px(11));
    const double glyph = look.px(20);
    icons::paint(p, icon, QRectF(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)), color);
}

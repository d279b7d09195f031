/*
 * Paints a fixed-size radio mark in the theme's colours: a filled disc with a white dot when
 * checked, an empty ring otherwise.
 */
#include "components/radio_mark.h"

#include "app_theme.h"

#include <QPainter>

RadioMark::RadioMark(QWidget *parent) : QWidget(parent) { setFixedSize(22, 22); }

void RadioMark::setChecked(bool checked) {
    m_checked = checked;
    update();
}

void RadioMark::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves an 18 wide circle, with room for the 1.5 pen that straddles its edge.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.primary);
        p.drawEllipse(r);
        p.setBrush(Qt::white);
        p.drawEllipse(r.center(), 3.5, 3.5);
    } else {
        p.setPen(QPen(t.outline, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r);
    }
}

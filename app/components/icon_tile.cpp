/*
 * Paints a glyph centred on a rounded tile. The widget keeps the look it was given and hands it to
 * the free paint function, which other code can call with its own fill and box.
 */
#include "components/icon_tile.h"

#include <QPainter>

namespace icon_tile {

void paint(QPainter &p, const QRectF &box, double corner, double glyph, const QColor &fill, icons::Icon icon,
           const QColor &color) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, corner, corner);
    // Centres the glyph on the box: in a 44 pixel tile a 20 pixel glyph starts at 22 - 10 = 12.
    icons::paint(p, icon, QRectF(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)), color);
}

} // namespace icon_tile

IconTile::IconTile(icons::Icon icon, QWidget *parent) : QWidget(parent), m_icon(icon) {}

void IconTile::setLook(const QColor &color, double tint, int side, double corner, double glyph) {
    m_color = color;
    m_tint = tint;
    m_corner = corner;
    m_glyph = glyph;
    setFixedSize(side, side);
    update();
}

void IconTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(float(m_tint));
    icon_tile::paint(p, QRectF(rect()), m_corner, m_glyph, fill, m_icon, m_color);
}

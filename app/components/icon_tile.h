#pragma once
// An icon in the middle of a rounded square tile filled with a faint tint of its colour:
// the kind of a signed-in device, and the marks of the home screen's cards and tiles.

#include "components/icons.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace icon_tile {

// The tile in `box` with corners of `corner`, filled with `fill`, and `icon` in a square
// `glyph` long in its middle, in `color`.
void paint(QPainter &p, const QRectF &box, double corner, double glyph, const QColor &fill, icons::Icon icon,
           const QColor &color);

} // namespace icon_tile

class IconTile : public QWidget {
public:
    explicit IconTile(icons::Icon icon, QWidget *parent = nullptr);
    icons::Icon icon() const { return m_icon; }
    QColor color() const { return m_color; }
    double tint() const { return m_tint; }
    // A tile `side` pixels square with corners of `corner` and a glyph `glyph` long: the
    // icon in `color` on `color` at `tint` opacity.
    void setLook(const QColor &color, double tint, int side, double corner, double glyph);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    icons::Icon m_icon;
    QColor m_color;
    double m_tint = 0.12;
    double m_corner = 0;
    double m_glyph = 0;
};

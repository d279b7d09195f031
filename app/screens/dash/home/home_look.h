#pragma once
// What the home screen's components are drawn with: the theme's colours, whether the
// theme is dark, and the layout scale by which their text sizes and most spacings grow.

#include "app_theme.h"
#include "components/icon_tile.h"
#include "components/icons.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>

class QPainter;

struct HomeLook {
    AppTheme scheme;
    bool dark = false;
    double scale = 1.0;

    // The window's shortest side divided by 400, clamped to 1.0 .. 1.15.
    static double scaleFor(const QSize &window) {
        return std::clamp(std::min(window.width(), window.height()) / 400.0, 1.0, 1.15);
    }
    // How the home screen is arranged: portrait (also a square window), landscape with a
    // shortest side below 600 (phone) or of 600 and more (tablet).
    enum class Arrangement { portrait, landscapePhone, landscapeTablet };
    static Arrangement arrangementFor(const QSize &window) {
        if (window.width() <= window.height()) return Arrangement::portrait;
        return window.height() >= 600 ? Arrangement::landscapeTablet : Arrangement::landscapePhone;
    }
    static HomeLook of(const AppTheme &scheme, const QSize &window) { return {scheme, scheme.dark, scaleFor(window)}; }

    bool operator==(const HomeLook &) const = default;

    // A length at this scale.
    double px(double length) const { return length * scale; }
    int ipx(double length) const { return int(length * scale + 0.5); }

    // The green of an active switch and of the connected state.
    static QColor green() { return QColor(0xFF0EB57A); }
};

// The two lines of a home card: a small one above a larger semi-bold one, the pair
// centred on the height it is given. The small one may take two lines where it does not
// fit one (`wrap`); a text that still does not fit is cut with an ellipsis.
struct CardLines {
    CardLines(const QFont &base, const HomeLook &look, double smallPx, double largePx);

    struct Line {
        QString text;
        QColor color;
        double width;
        bool wrap = false;
    };
    // The lines the small text takes in its width: 1, or 2 when it wraps.
    int smallLines(const Line &first) const;
    QStringList smallText(const Line &first) const;
    double height(int smallLineCount = 1) const;
    // Draws both from `left` on `owner`, each cut to its width (and noted, text_fit);
    // gives the box of the second line.
    QRectF paint(QPainter &p, QWidget *owner, double left, double boxHeight, const Line &first, const Line &second) const;

    QFont small;
    QFont large;
    double gap;
};

class QLabel;

// A label of plain text in `px` pixels (`muted`: the theme's muted text).
QLabel *homeLabel(QWidget *parent, int px, int weight = QFont::Normal, bool muted = false);

// A rounded box filled with `tint`, `icon` in its middle in `color`, both in proportion
// to the box.
void paintIconBox(QPainter &p, const QRectF &box, const HomeLook &look, const QColor &tint, icons::Icon icon, const QColor &color);

// An icon of the home screen in one colour, turned by an angle (the refresh icon turns
// while a refetch runs).
class HomeIcon : public QWidget {
public:
    HomeIcon(icons::Icon icon, int size, QWidget *parent = nullptr);
    icons::Icon icon() const { return m_icon; }
    void setColor(const QColor &c);
    void setAngle(double degrees);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    icons::Icon m_icon;
    QColor m_color;
    double m_angle = 0;
};

// An icon on a rounded tile tinted with its colour, in the home's proportions
// (paintIconBox as a widget).
class HomeIconTile : public IconTile {
public:
    explicit HomeIconTile(icons::Icon icon, QWidget *parent = nullptr);
    // The tile `side` long (scaled), the icon in `color` on `color` at `tint` opacity.
    void set(const HomeLook &look, const QColor &color, double tint, double side = 36);

private:
    bool m_set = false;
    HomeLook m_look;
};

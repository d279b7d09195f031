/*
 * Turns the home screen's layout scale into drawn sizes and paints the shared pieces: two-line
 * card text, icon boxes, icons and tiles. For card text, smallText() decides the line breaks, and
 * both the measuring and the painting go through it, so a card's height and its drawing agree. The
 * icon setters return early on unchanged values, so a refresh may call them freely.
 */
#include "screens/dash/home/home_look.h"

#include "components/icon_tile.h"
#include "components/text_fit.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>
#include <QLabel>
#include <QPainter>

CardLines::CardLines(const QFont &base, const HomeLook &look, double smallPx, double largePx)
    : small(base), large(base), gap(look.px(2)) {
    // At least 1, as QFont rejects a pixel size of zero or less. A size of 12 at scale 1.15 gives
    // 13.8, rounded to 14.
    small.setPixelSize(std::max(1, look.ipx(smallPx)));
    large.setPixelSize(std::max(1, look.ipx(largePx)));
    large.setWeight(QFont::DemiBold);
}

double CardLines::height(int smallLineCount) const {
    // Line spacing counts only between small lines; the last one adds its plain height. paint()
    // places the second text by the same sum, so the two must change together.
    return QFontMetricsF(small).lineSpacing() * (smallLineCount - 1) + QFontMetricsF(small).height() + gap + QFontMetricsF(large).height();
}

namespace {

// `text` broken to `width` (at words, or anywhere in a script without blanks) into at
// most `most` lines; the last holds the rest.
QStringList brokenLines(const QString &text, const QFont &font, double width, int most) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, even if that is wider than
        // `width`; paint() cuts it when drawing.
        if (lines.size() + 1 == most) {
            lines << text.mid(line.textStart()).trimmed();
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

// The small text on one line, or on two of about the same length (a break near the
// middle reads better than a word or a character left alone on the second line).
QStringList CardLines::smallText(const Line &first) const {
    const double whole = QFontMetricsF(small).horizontalAdvance(first.text);
    if (!first.wrap || whole <= first.width + 0.5) return {first.text};
    // Looks for the narrowest width that gives two lines, starting at half the text. A text 150
    // wide in a width of 100 is tried at 75, 77, 79 and so on, below 100.
    for (double w = std::ceil(whole / 2); w < first.width; w += 2) {
        // Three lines are allowed here so that a width too narrow for two shows up as a third
        // line; with a limit of 2 every width would pass.
        const QStringList lines = brokenLines(first.text, small, w, 3);
        if (lines.size() <= 2) return lines;
    }
    // Reached when no narrower width gave two lines, for instance when half the text is already
    // wider than the space.
    return brokenLines(first.text, small, first.width, 2);
}

int CardLines::smallLines(const Line &first) const { return int(smallText(first).size()); }

QRectF CardLines::paint(QPainter &p, QWidget *owner, double left, double boxHeight, const Line &first, const Line &second) const {
    const QFontMetricsF sm(small), lm(large);
    const QStringList lines = smallText(first);
    const int count = int(lines.size());
    // Negative when the box is lower than the text, which then sticks out equally above and below.
    const double top = (boxHeight - height(count)) / 2;
    text_fit::beginPaint(owner);
    p.setFont(small);
    p.setPen(first.color);
    if (count == 1) {
        p.drawText(QRectF(left, top, first.width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text_fit::elided(owner, sm, first.text, first.width));
    } else {
        // What a second line cannot hold is cut at its end.
        for (int i = 0; i < count; ++i)
            p.drawText(QRectF(left, top + i * sm.lineSpacing(), first.width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       text_fit::elided(owner, sm, lines[i], first.width));
    }
    const QRectF secondBox(left, top + sm.lineSpacing() * (count - 1) + sm.height() + gap, second.width, lm.height());
    p.setFont(large);
    p.setPen(second.color);
    p.drawText(secondBox, Qt::AlignLeft | Qt::AlignVCenter, text_fit::elided(owner, lm, second.text, second.width));
    return secondBox;
}

namespace {

// A 36 tile has corners of 11 and a glyph of 20; other sizes keep those shares.
double tileCorner(double side) { return side * 11 / 36; }
// `side` is a double, so the division keeps its fraction: a side of 41 gives a glyph of about
// 22.8.
double tileGlyph(double side) { return side * 20 / 36; }

} // namespace

void paintIconBox(QPainter &p, const QRectF &box, const HomeLook &look, const QColor &tint, icons::Icon icon, const QColor &color) {
    const double side = std::min(box.width(), box.height());
    icon_tile::paint(p, box, tileCorner(side), tileGlyph(side), tint, icon, color);
}

HomeIcon::HomeIcon(icons::Icon icon, int size, QWidget *parent) : QWidget(parent), m_icon(icon) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void HomeIcon::setColor(const QColor &c) {
    if (c == m_color) return;
    m_color = c;
    update();
}

void HomeIcon::setAngle(double degrees) {
    if (degrees == m_angle) return;
    m_angle = degrees;
    update();
}

void HomeIcon::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Moves the origin to the centre for the turn and back again; without this the icon would
    // swing around its top left corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle);
    p.translate(-width() / 2.0, -height() / 2.0);
    // Until setColor() supplies a valid colour, the theme's muted one is used.
    icons::paint(p, m_icon, QRectF(rect()), m_color.isValid() ? m_color : AppTheme::current().onSurfaceMuted);
}

HomeIconTile::HomeIconTile(icons::Icon icon, QWidget *parent) : IconTile(icon, parent) {}

void HomeIconTile::set(const HomeLook &look, const QColor &color, double tint, double side) {
    // m_set lets the first call through even if its values equal the defaults. The side is not
    // stored, so the widget's current size stands in for it.
    if (m_set && look == m_look && color == this->color() && tint == this->tint() &&
        size() == QSize(look.ipx(side), look.ipx(side)))
        return;
    m_set = true;
    m_look = look;
    const int pixels = look.ipx(side);
    // Corner and glyph follow the rounded pixel side, so they keep their shares of the tile as
    // drawn: 36 at scale 1.15 becomes 41, with corners of about 12.5.
    setLook(color, tint, pixels, tileCorner(pixels), tileGlyph(pixels));
}

QLabel *homeLabel(QWidget *parent, int px, int weight, bool muted) {
    auto *l = new QLabel(parent);
    // Markup in a text is shown as typed instead of being interpreted, which QLabel would
    // otherwise do by detection.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    if (muted) l->setProperty("muted", true);
    return l;
}

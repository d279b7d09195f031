/*
 * Measures and draws the pill in static functions that take all they need as arguments, so it can
 * be painted without a widget. The widget passes them its own label, font size and surface. Both
 * sizeHint and paintEvent get their font from fontFor, which keeps the measured text and the
 * painted text the same.
 */
#include "components/rate_chip.h"

#include "app_theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

RateChip::RateChip(QString label, double fontSize, QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_fontSize(fontSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void RateChip::setLabel(const QString &label) {
    if (label == m_label) return;
    m_label = label;
    // The size hint follows the label, so the layout has to be told as well as the paint.
    updateGeometry();
    update();
}

QFont RateChip::fontFor(QFont base, double fontSize) {
    // Kept at 1 or more because Qt refuses a pixel size of zero; the default 10.5 gives 13.965,
    // rounded to 14.
    base.setPixelSize(std::max(1, int(std::lround(fontSize * 1.33))));
    base.setWeight(QFont::DemiBold);
    return base;
}

QSizeF RateChip::sizeFor(const QString &label, const QFont &font, double fontSize) {
    const QFontMetricsF fm(font);
    const double padH = fontSize * 0.6;
    const double padV = fontSize * 0.2;
    // Rounded up so the text never loses a fraction of a pixel. At size 10.5 the padding is 6.3 at
    // each side and 2.1 above and below.
    return QSizeF(std::ceil(fm.horizontalAdvance(label) + 2 * padH), std::ceil(fm.height() + 2 * padV));
}

void RateChip::setSurface(const QColor &surface) {
    if (surface == m_surface) return;
    m_surface = surface;
    update();
}

QColor RateChip::fillColor(const AppTheme &theme) {
    QColor fill = theme.primary;
    fill.setAlphaF(theme.dark ? 0.22f : 0.12f);
    return fill;
}

QColor RateChip::textColor(const AppTheme &theme, const QColor &surface) {
    return AppTheme::legible(theme.primary, AppTheme::composite(fillColor(theme), surface), AppTheme::kMinSmallTextContrast);
}

QSize RateChip::sizeHint() const { return sizeFor(m_label, fontFor(font(), m_fontSize), m_fontSize).toSize(); }

void RateChip::paint(QPainter &p, const QRectF &box, const QString &label, const QFont &font, const AppTheme &t,
                     const QColor &surface) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor(t));
    // Half a pixel inwards keeps the smoothed edge inside the box.
    const QRectF r = box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(font);
    p.setPen(textColor(t, surface.isValid() ? surface : t.surface));
    p.drawText(r, Qt::AlignCenter, label);
    p.restore();
}

void RateChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_label, fontFor(font(), m_fontSize), AppTheme::current(), m_surface);
}

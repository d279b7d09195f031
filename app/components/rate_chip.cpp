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
    updateGeometry();
    update();
}

QFont RateChip::labelFont() const {
    QFont f = font();
    f.setPixelSize(std::max(1, int(std::lround(m_fontSize * 1.33))));
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize RateChip::sizeHint() const {
    const QFontMetricsF fm(labelFont());
    const double padH = m_fontSize * 0.6;
    const double padV = m_fontSize * 0.2;
    return QSize(int(std::ceil(fm.horizontalAdvance(m_label) + 2 * padH)), int(std::ceil(fm.height() + 2 * padV)));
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
    return AppTheme::legible(theme.primary, AppTheme::composite(fillColor(theme), surface));
}

void RateChip::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor(t));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(labelFont());
    p.setPen(textColor(t, m_surface.isValid() ? m_surface : t.surface));
    p.drawText(r, Qt::AlignCenter, m_label);
}

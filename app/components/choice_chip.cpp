/*
 * Runs everything painted from one number, m_look, between 0 and 1. setChosen sends it towards its
 * new end, through the animation while the chip is visible or at once while it is hidden. Each
 * step stores the value and asks for a repaint, and paintEvent mixes the fill and text colours by
 * it.
 */
#include "components/choice_chip.h"

#include "app_theme.h"
#include "components/color_mix.h"

#include <QPainter>

ChoiceChip::ChoiceChip(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setProperty("kind", QStringLiteral("faint"));
    setMinimumHeight(44);
    m_change.setDuration(kChangeMs);
    m_change.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_look = v.toDouble();
        update();
    });
}

void ChoiceChip::setChosen(bool chosen) {
    if (chosen == m_chosen) return;
    m_chosen = chosen;
    setProperty("kind", chosen ? QStringLiteral("filled") : QStringLiteral("faint"));
    const double target = chosen ? 1.0 : 0.0;
    // A running change must end first, or its next step would overwrite the look set directly for
    // a hidden chip.
    m_change.stop();
    if (!isVisible()) {
        m_look = target;
        update();
        return;
    }
    // Starting from the present look, a change reversed at 0.4 runs back from 0.4 without a jump.
    m_change.setStartValue(m_look);
    m_change.setEndValue(target);
    m_change.start();
}

QSize ChoiceChip::sizeHint() const {
    QFont f = font();
    // Measured in the chosen weight at all times, so the hint stays the same when the choice
    // changes.
    f.setWeight(QFont::DemiBold);
    return QSize(QFontMetrics(f).horizontalAdvance(text()) + 32, std::max(44, QFontMetrics(f).height() + 20));
}

void ChoiceChip::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor faint = t.onSurface;
    faint.setAlphaF(t.dark ? 0.08f : 0.05f);
    const QColor faintUnder = AppTheme::composite(faint, t.surface);
    QColor fill = mixColors(faint, t.primary, m_look);
    if (isDown()) fill = fill.darker(108);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    QFont f = font();
    f.setWeight(m_look >= 0.5 ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(mixColors(AppTheme::legible(t.onSurface, faintUnder), t.onPrimary, m_look));
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter, text());
}

/*
 * Paints a centred row of numbered circles, labels and chevrons, and moves every chip from one
 * look to another with a single animation. setStep keeps the step being left and the new one;
 * phaseOf compares a chip with a step, lookOf turns the phase into colours, and paintEvent mixes
 * the looks for both steps by progress(). No look is stored, so each paint derives it from the two
 * steps, the animation and the current theme.
 */
#include "components/step_chips.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/color_mix.h"
#include "components/icons.h"

#include "platform/localization.h"

#include <QPainter>

namespace {

const QColor kGreen(0x22, 0xB8, 0x3D);
constexpr int kCircle = 22;
constexpr int kStepGap = 6;
constexpr int kChevron = 28;

} // namespace

StepChips::StepChips(QStringList labelKeys, QWidget *parent) : QWidget(parent), m_keys(std::move(labelKeys)) {
    setObjectName(QStringLiteral("stepChips"));
    setFixedHeight(36);
    m_change.setDuration(kChangeMs);
    m_change.setStartValue(0.0);
    m_change.setEndValue(1.0);
    m_change.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void StepChips::setStep(int step) {
    if (step == m_step) return;
    m_from = m_step;
    m_step = step;
    // A hidden widget starts no animation, and progress() is 1 while none runs, so it first
    // appears with the new step already at rest.
    if (isVisible()) m_change.start();
    update();
}

double StepChips::progress() const {
    return m_change.state() == QAbstractAnimation::Running ? m_change.currentValue().toDouble() : 1.0;
}

// With step 1, chip 0 is passed, chip 1 current and chip 2 later. A step equal to the number of
// chips makes them all passed.
StepChips::Phase StepChips::phaseOf(int chip, int step) const {
    return chip == step ? Phase::current : chip < step ? Phase::passed : Phase::later;
}

StepChips::Look StepChips::lookOf(Phase phase) const {
    const AppTheme &t = AppTheme::current();
    const QColor under = sheetSurface(t);
    QColor faint = t.outline;
    faint.setAlphaF(0.25f);
    switch (phase) {
    // Labels are adjusted to read on the sheet's surface; the circle keeps the plain colour
    // because its mark has a colour of its own.
    case Phase::current: return {t.primary, AppTheme::legible(t.primary, under), t.onPrimary, false, true};
    case Phase::passed: return {kGreen, AppTheme::legible(kGreen, under), Qt::white, true, false};
    case Phase::later: break;
    }
    return {faint, AppTheme::legible(t.outline, under), AppTheme::legible(t.outline, under), false, false};
}

QColor StepChips::circleColor(int chip) const {
    return mixColors(lookOf(phaseOf(chip, m_from)).circle, lookOf(phaseOf(chip, m_step)).circle, progress());
}

QSize StepChips::sizeHint() const { return QSize(240, 36); }

void StepChips::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont label = font();
    label.setPixelSize(13);
    QFont bold = label;
    bold.setBold(true);
    QFont number = bold;
    number.setPixelSize(12);
    QStringList labels;
    int total = 0;
    for (const QString &key : m_keys) {
        labels << translate(key);
        // Measured in bold for every label, so the row does not shift when a label changes weight.
        // Labels of 40 and 60 give 28 + 40 + 28 + 60 + 28 = 184, and in a width of 240 the row
        // starts at 28.
        total += kCircle + kStepGap + QFontMetrics(bold).horizontalAdvance(labels.back());
    }
    total += kChevron * int(std::max<qsizetype>(0, labels.size() - 1));
    int x = (width() - total) / 2;
    const int cy = height() / 2;
    const double t = progress();
    for (int i = 0; i < int(labels.size()); ++i) {
        const Look from = lookOf(phaseOf(i, m_from)), to = lookOf(phaseOf(i, m_step));
        const QRectF dot(x, cy - kCircle / 2.0, kCircle, kCircle);
        p.setPen(Qt::NoPen);
        p.setBrush(mixColors(from.circle, to.circle, t));
        p.drawEllipse(dot);
        // The mark in the circle: the old one fading out under the new one.
        const auto drawMark = [&](const Look &look, double opacity) {
            p.setOpacity(opacity);
            if (look.check) {
                icons::paint(p, icons::Icon::check, dot.adjusted(4, 4, -4, -4), look.mark);
            } else {
                p.setPen(look.mark);
                p.setFont(number);
                p.drawText(dot, Qt::AlignCenter, QString::number(i + 1));
            }
            p.setOpacity(1.0);
        };
        // An unchanged mark is drawn once: two half-opaque copies at the midpoint would cover only
        // 75% and make it flicker.
        if (from.check == to.check && from.mark == to.mark) {
            drawMark(to, 1.0);
        } else {
            if (t < 1.0) drawMark(from, 1.0 - t);
            if (t > 0.0) drawMark(to, t);
        }
        x += kCircle + kStepGap;
        // A weight cannot be blended as a colour can, so it switches halfway through the change.
        const bool isBold = t < 0.5 ? from.bold : to.bold;
        p.setFont(isBold ? bold : label);
        p.setPen(mixColors(from.label, to.label, t));
        const int w = QFontMetrics(bold).horizontalAdvance(labels[i]);
        p.drawText(QRect(x, 0, w + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, labels[i]);
        x += w;
        if (i + 1 < int(labels.size())) {
            const QRectF chevron(x + kChevron / 2.0 - 6, cy - 6, 12, 12);
            icons::paint(p, icons::Icon::chevronRight, chevron, AppTheme::current().outline);
            x += kChevron;
        }
    }
}

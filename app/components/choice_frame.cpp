/*
 * Paints the frame from m_chosen alone, with the theme's colours read anew at each paint, so a
 * change shows at once with no steps between.
 */
#include "components/choice_frame.h"

#include "app_theme.h"

#include <QPainter>

ChoiceFrame::ChoiceFrame(QWidget *parent) : QWidget(parent) {}

void ChoiceFrame::setChosen(bool chosen) {
    m_chosen = chosen;
    update();
}

void ChoiceFrame::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = t.primary;
    tint.setAlphaF(t.dark ? 0.16f : 0.07f);
    QColor border = t.outline;
    border.setAlphaF(t.dark ? 0.35f : 0.25f);
    p.setPen(QPen(m_chosen ? t.primary : border, 1.5));
    p.setBrush(m_chosen ? QBrush(tint) : QBrush(Qt::NoBrush));
    // The 1.5 pen is centred on its path: 0.75 off each side keeps the stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}

/*
 * Moves one control between two lines of a column, depending on whether icon, title and control
 * fit beside each other at their preferred widths. The constructor builds both lines and puts the
 * control in the first; arrange() then decides again after each resize and layout request.
 */
#include "components/title_control_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

TitleControlRow::TitleControlRow(QWidget *icon, QLabel *title, QWidget *control, QMargins margins, int spacing, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_title(title), m_control(control), m_margins(margins), m_spacing(spacing) {
    auto *column = new QVBoxLayout(this);
    // The row's narrowest is the stacked one (minimumSizeHint), whichever way it stands.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(margins);
    column->setSpacing(8);
    m_first = new QHBoxLayout;
    m_first->setSpacing(spacing);
    m_first->addWidget(icon);
    m_first->addWidget(title, 1);
    m_first->addWidget(control);
    column->addLayout(m_first);
    m_second = new QHBoxLayout;
    m_second->setSpacing(0);
    // The stretch comes before the control that is added later, and so pushes it to the right
    // edge.
    m_second->addStretch(1);
    column->addLayout(m_second);
}

int TitleControlRow::sideBySideWidth() const {
    // With the default margins and spacing, an icon of 24, a title of 200 and a control of 100
    // need 32 + 24 + 12 + 200 + 12 + 100 = 380; at 379 the row stacks.
    return m_margins.left() + m_margins.right() + m_icon->sizeHint().width() + m_spacing + m_title->sizeHint().width() +
           m_spacing + m_control->sizeHint().width();
}

QSize TitleControlRow::minimumSizeHint() const {
    const int sides = m_margins.left() + m_margins.right();
    const int titleLine = sides + m_icon->sizeHint().width() + m_spacing + m_title->minimumSizeHint().width();
    const int controlLine = sides + m_control->sizeHint().width();
    return {std::max(titleLine, controlLine), layout()->minimumSize().height()};
}

void TitleControlRow::arrange() {
    const bool stack = sideBySideWidth() > width();
    // Stopping here when nothing changes also ends the cycle in which updateGeometry() leads to
    // another layout request and back to this method.
    if (stack == m_stacked) return;
    m_stacked = stack;
    if (stack) {
        m_first->removeWidget(m_control);
        m_second->addWidget(m_control);
    } else {
        m_second->removeWidget(m_control);
        m_first->addWidget(m_control);
    }
    updateGeometry();
}

void TitleControlRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool TitleControlRow::event(QEvent *e) {
    // A new language or a new set of choices changes what fits.
    if (e->type() == QEvent::LayoutRequest) arrange();
    return QWidget::event(e);
}

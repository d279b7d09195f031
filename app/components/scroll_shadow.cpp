/*
 * Puts the scroll area in a layout without margins and lays two bands over its top and bottom
 * edges. The scroll bar's value and range signals and the show event lead to updateShadows, which
 * turns the offset into opacities of 0 or 1 and shows or hides the bands. The bands are outside
 * the layout, so resizeEvent places them.
 */
#include "components/scroll_shadow.h"

#include <QAbstractScrollArea>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

class ScrollShadow::Band : public QWidget {
public:
    Band(QColor color, bool top, QWidget *parent) : QWidget(parent), m_color(std::move(color)), m_top(top) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // The gradient starts at the outer edge, y 0 for the top band and y 40 for the bottom one,
        // so the same stops serve both.
        QLinearGradient g(0, m_top ? 0 : height(), 0, m_top ? height() : 0);
        QColor full = m_color, mid = m_color, clear = m_color;
        mid.setAlphaF(m_color.alphaF() * 0.45f);
        clear.setAlpha(0);
        g.setColorAt(0.0, full);
        g.setColorAt(0.35, mid);
        g.setColorAt(1.0, clear);
        p.fillRect(rect(), g);
    }

private:
    QColor m_color;
    bool m_top;
};

ScrollShadow::ScrollShadow(QAbstractScrollArea *child, QColor color, QWidget *parent)
    : QWidget(parent), m_child(child), m_color(std::move(color)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    m_topBand = new Band(m_color, true, this);
    m_bottomBand = new Band(m_color, false, this);
    m_topBand->hide();
    m_bottomBand->hide();
    m_controller = child->verticalScrollBar();
    connect(m_controller, &QScrollBar::valueChanged, this, &ScrollShadow::updateShadows);
    connect(m_controller, &QScrollBar::rangeChanged, this, &ScrollShadow::updateShadows);
}

void ScrollShadow::updateShadows() {
    // Both pointers turn null when the scroll area is destroyed.
    if (!m_controller || !m_child) return;
    const int offset = m_controller->value();
    const int maxExtent = m_controller->maximum();
    // One step of slack at each end: with a maximum of 100 the top band shows from 2 and the
    // bottom one up to 98. A maximum of 0 hides both.
    m_top = offset > 1 ? 1.0 : 0.0;
    m_bottom = offset < maxExtent - 1 ? 1.0 : 0.0;
    m_topBand->setVisible(m_top > 0.0);
    m_bottomBand->setVisible(m_bottom > 0.0);
    // The bands are siblings of the scroll area and must stay above it to be seen.
    m_topBand->raise();
    m_bottomBand->raise();
}

void ScrollShadow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_topBand->setGeometry(0, 0, width(), kBandHeight);
    m_bottomBand->setGeometry(0, height() - kBandHeight, width(), kBandHeight);
}

void ScrollShadow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Once after the first frame.
    QPointer<ScrollShadow> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->updateShadows();
    });
}

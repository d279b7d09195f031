#include "components/app_card.h"

#include "app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariant>
#include <QVBoxLayout>

AppCard::AppCard(QWidget *child, QMargins padding, QWidget *parent) : QWidget(parent), m_padding(padding) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The keyboard focus ring follows the card, not the room around it.
    setProperty("focusRadius", kRadius);
    setProperty("focusInsets", QVariant::fromValue(QMargins(kShadowSpace / 2, kShadowSpace / 3, kShadowSpace / 2, kShadowSpace)));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // The shadow lies below the card: room on the sides and a little more at the bottom.
    layout->setContentsMargins(padding.left() + kShadowSpace / 2, padding.top() + kShadowSpace / 3,
                               padding.right() + kShadowSpace / 2, padding.bottom() + kShadowSpace);
    setChild(child);
}

void AppCard::setChild(QWidget *child) {
    if (m_child == child) return;
    if (m_child) {
        layout()->removeWidget(m_child);
        m_child->deleteLater();
    }
    m_child = child;
    if (m_child) layout()->addWidget(m_child);
}

void AppCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintCard(p, rect(), AppTheme::current());
}

void AppCard::paintCard(QPainter &p, const QRect &bounds, const AppTheme &t) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(bounds).adjusted(kShadowSpace / 2.0, kShadowSpace / 3.0, -kShadowSpace / 2.0, -kShadowSpace);
    // A soft shadow: a few widening translucent outlines below the card.
    const int shadowAlpha = t.dark ? 46 : 16;
    for (int i = kShadowSpace; i >= 1; --i) {
        QColor c(0, 0, 0, shadowAlpha * (kShadowSpace - i + 1) / kShadowSpace / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(card.adjusted(-i / 2.0, i / 2.0, i / 2.0, i), kRadius + i / 2.0, kRadius + i / 2.0);
    }
    p.setBrush(t.surface);
    QColor border = t.outline;
    border.setAlphaF(t.dark ? 0.35f : 0.22f);
    p.setPen(QPen(border, 0.8));
    p.drawRoundedRect(card, kRadius, kRadius);
}

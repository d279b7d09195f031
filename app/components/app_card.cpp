#include "components/app_card.h"

#include "app_theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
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

void AppCard::setFrameKept(bool kept) {
    if (m_frameKept == kept) return;
    m_frameKept = kept;
    update();
}

namespace {

// The frame of a card of `size` in `theme`, drawn once into a picture shared by every kept
// card of that size and look. A fill of a rounded shape this size is split by Qt's
// raster engine over its thread pool; a copy of the picture is not.
QPixmap keptFrame(const QSize &size, double dpr, const AppTheme &t) {
    const QString key = QStringLiteral("qelm-card:%1x%2@%3:%4:%5:%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dpr)
                            .arg(t.dark)
                            .arg(t.surface.rgba())
                            .arg(t.outline.rgba());
    QPixmap frame;
    if (QPixmapCache::find(key, &frame)) return frame;
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        AppCard::paintCard(p, QRect(QPoint(0, 0), size), t);
    }
    frame = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, frame);
    return frame;
}

} // namespace

void AppCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (m_frameKept) p.drawPixmap(0, 0, keptFrame(size(), devicePixelRatioF(), AppTheme::current()));
    else paintCard(p, rect(), AppTheme::current());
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

/*
 * Gives a child widget press feedback and turns clicks and keys into calls of a callback. The
 * handlers ask runTo for a press value of 1 or 0; it animates from the current value, and each
 * step goes through setValue to the effect, which redraws the child at the new scale. m_pressed
 * marks a press that may still become a tap, so code that ends a press clears it before the spring
 * back starts.
 */
#include "components/pressable.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

void ScaleEffect::setScale(double scale) {
    if (qFuzzyCompare(scale, m_scale)) return;
    m_scale = scale;
    update();
}

void ScaleEffect::setOpacity(double opacity) {
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    update();
}

void ScaleEffect::draw(QPainter *painter) {
    // Faded, the child is drawn once into a pixmap so its overlapping parts do not show
    // through one another.
    if (qFuzzyCompare(m_scale, 1.0) && qFuzzyCompare(m_opacity, 1.0)) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pixmap.isNull()) return;
    // The pixmap is measured in device pixels, the painter in logical ones: 200 by 100 at a ratio
    // of 2 becomes 100 by 50, which puts the centre (50, 25) from the offset.
    const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    const QPointF centre = QPointF(offset) + QPointF(size.width() / 2.0, size.height() / 2.0);
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

Pressable::Pressable(QWidget *child, std::function<void()> onTap, bool enabled, QWidget *parent)
    : QWidget(parent), m_child(child), m_effect(new ScaleEffect(this)), m_onTap(std::move(onTap)), m_enabled(enabled) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    // Clicks anywhere in the rectangle that no control inside takes (a label, a card, a
    // gap) come up to this wrapper; a button nested inside keeps its own clicks.
    child->setGraphicsEffect(m_effect);
    applyConfiguration();
}

void Pressable::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
    applyConfiguration();
}

void Pressable::setTapEnabled(bool enabled) {
    m_enabled = enabled;
    applyConfiguration();
}

void Pressable::applyConfiguration() {
    const bool active = isActive();
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(active ? Qt::TabFocus : Qt::NoFocus);
    if (!active) {
        m_pressed = false;
        // A row that turns inactive in mid-press springs back.
        if (m_value > 0.0) runTo(0.0);
    }
}

void Pressable::cancelPress() {
    // With m_pressed cleared, the later mouse release is ignored and cannot reach the callback.
    if (!m_pressed) return;
    m_pressed = false;
    runTo(0.0);
}

void Pressable::runTo(double target) {
    if (!m_anim) {
        m_anim = new QVariantAnimation(this);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setValue(v.toDouble()); });
    }
    m_anim->stop();
    // Like an animation controller: the run covers the remaining distance at the full
    // run's speed.
    const double distance = std::abs(target - m_value);
    const int full = target > m_value ? kForwardMs : kReverseMs;
    // Let go at 0.5, the way back takes 120 * 0.5 = 60 ms. A distance that rounds to 0 ms is set
    // directly, without an animation.
    const int ms = int(std::lround(full * distance));
    if (ms <= 0) {
        setValue(target);
        return;
    }
    m_anim->setStartValue(m_value);
    m_anim->setEndValue(target);
    m_anim->setDuration(ms);
    m_anim->start();
}

void Pressable::setValue(double v) {
    m_value = v;
    m_effect->setScale(currentScale());
}

void Pressable::mousePressEvent(QMouseEvent *event) {
    if (!isActive() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    runTo(1.0);
    event->accept();
}

void Pressable::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    runTo(0.0);
    event->accept();
    // Released outside the rectangle: a cancelled tap.
    if (isActive() && rect().contains(event->position().toPoint())) {
        // The callback may call setOnTap and replace m_onTap while it runs, so a local copy is
        // called. It comes last, after the press state is settled, and no member is touched after
        // it.
        auto tap = m_onTap;
        tap();
    }
}

void Pressable::keyPressEvent(QKeyEvent *event) {
    if (isActive() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        auto tap = m_onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Pressable::changeEvent(QEvent *event) {
    // Disabling the widget or a parent through Qt does not pass through applyConfiguration, so a
    // press under way is dropped here too.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && m_value > 0.0) {
        m_pressed = false;
        runTo(0.0);
    }
    QWidget::changeEvent(event);
}

#include "components/app_switch.h"

#include "app_theme.h"
#include "components/slide_animation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

AppSwitch::AppSwitch(std::function<void()> onTap, QWidget *parent) : QWidget(parent), m_onTap(std::move(onTap)) {
    setFixedSize(44, 26);
    setFocusPolicy(Qt::TabFocus);
    setProperty("focusRadius", 13);
}

void AppSwitch::set(bool on, bool enabled, bool busy) {
    if (on != m_on) {
        m_on = on;
        if (m_anim) m_anim->stop();
        const double target = on ? 1.0 : 0.0;
        if (isVisible()) {
            m_anim = startSlide(this, m_knob, target, kSlideMs, [this](double v) {
                m_knob = v;
                update();
            });
        } else {
            m_knob = target;
        }
    }
    m_enabled = enabled;
    m_busy = busy;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void AppSwitch::tap() {
    if (m_enabled && m_onTap) m_onTap();
}

// The press is the switch's own, so a row around it (a tap wrapper) does not take it.
void AppSwitch::mousePressEvent(QMouseEvent *event) { event->accept(); }

void AppSwitch::mouseReleaseEvent(QMouseEvent *) { tap(); }

void AppSwitch::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppSwitch::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_enabled && !m_busy) p.setOpacity(0.6);
    p.setPen(Qt::NoPen);
    // The track's colour follows the knob across.
    const QColor off = t.dark ? QColor(255, 255, 255, 50) : QColor(0, 0, 0, 40);
    QColor track = t.primary;
    track.setAlphaF(track.alphaF() * m_knob);
    p.setBrush(off);
    p.drawRoundedRect(QRectF(rect()), 13, 13);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(rect()), 13, 13);
    const QRectF knob(2 + m_knob * (width() - 26), 2, 22, 22);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    if (m_busy) {
        p.setPen(QPen(t.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawArc(knob.adjusted(5, 5, -5, -5), 90 * 16, -270 * 16);
    }
}

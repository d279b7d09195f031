#include "components/app_switch.h"

#include "app_theme.h"

#include <QPainter>

AppSwitch::AppSwitch(std::function<void()> onTap, QWidget *parent) : QWidget(parent), m_onTap(std::move(onTap)) {
    setFixedSize(44, 26);
}

void AppSwitch::set(bool on, bool enabled, bool busy) {
    m_on = on;
    m_enabled = enabled;
    m_busy = busy;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void AppSwitch::tap() {
    if (m_enabled && m_onTap) m_onTap();
}

void AppSwitch::mouseReleaseEvent(QMouseEvent *) { tap(); }

void AppSwitch::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_enabled && !m_busy) p.setOpacity(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(m_on ? t.primary : (t.dark ? QColor(255, 255, 255, 50) : QColor(0, 0, 0, 40)));
    p.drawRoundedRect(QRectF(rect()), 13, 13);
    const QRectF knob(m_on ? width() - 24 : 2, 2, 22, 22);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    if (m_busy) {
        p.setPen(QPen(t.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawArc(knob.adjusted(5, 5, -5, -5), 90 * 16, -270 * 16);
    }
}

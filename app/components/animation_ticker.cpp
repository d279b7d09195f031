#include "components/animation_ticker.h"

#include <QEvent>
#include <QTimerEvent>

AnimationTicker::AnimationTicker(QWidget *widget, int intervalMs, std::function<void()> onTick)
    : QObject(widget), m_widget(widget), m_interval(intervalMs), m_onTick(std::move(onTick)) {
    m_widget->installEventFilter(this);
    watchWindow();
}

bool AnimationTicker::onScreen(const QWidget *widget) {
    return widget->isVisible() && !(widget->window()->windowState() & Qt::WindowMinimized);
}

void AnimationTicker::setWanted(bool wanted) {
    if (m_wanted == wanted) return;
    m_wanted = wanted;
    reconsider();
}

void AnimationTicker::watchWindow() {
    QWidget *window = m_widget->window();
    if (window == m_window) return;
    if (m_window && m_window != m_widget) m_window->removeEventFilter(this);
    m_window = window;
    if (m_window != m_widget) m_window->installEventFilter(this);
}

void AnimationTicker::reconsider() {
    const bool tick = m_wanted && onScreen(m_widget);
    if (tick && !m_timer.isActive()) m_timer.start(m_interval, this);
    else if (!tick && m_timer.isActive()) m_timer.stop();
}

bool AnimationTicker::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        // The window may have changed with any ancestor's parent.
        if (watched == m_widget) watchWindow();
        reconsider();
        break;
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        reconsider();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AnimationTicker::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_timer.timerId()) return;
    // A state the filter did not hear of (a window minimised by the platform) stops it here.
    if (!onScreen(m_widget)) {
        m_timer.stop();
        return;
    }
    m_onTick();
}

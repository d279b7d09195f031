#include "platform/window_controller.h"

#include "platform/app_view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace platform {

WindowController &WindowController::instance() {
    static WindowController c;
    return c;
}

QWidget *WindowController::window() const {
    if (m_window) return m_window;
    if (auto *view = AppView::current()) return view->window();
    return nullptr;
}

void WindowController::setWindow(QWidget *window) {
    m_window = window;
    watch(window);
}

void WindowController::watch(QWidget *window) {
    if (m_watched == window) return;
    if (m_watched) m_watched->removeEventFilter(this);
    m_watched = window;
    if (window) window->installEventFilter(this);
}

QCoro::Task<void> WindowController::ensureInitialized() {
    watch(window());
    co_return;
}

void WindowController::apply(const WindowOptions &o) {
    QWidget *w = window();
    if (!w) return;
    watch(w);
    const bool wasVisible = w->isVisible();
    if (!o.title.isEmpty()) w->setWindowTitle(o.title);
    if (!o.maximizable) w->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    if (o.size.isValid()) {
        if (o.resizable) {
            w->resize(o.size);
        } else {
            w->setFixedSize(o.size);
        }
    }
    if (o.center) {
        QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = w->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            w->move(frame.topLeft());
        }
    }
    // Changing window flags hides a shown window; keep its visibility as it was.
    if (wasVisible && !w->isVisible()) w->show();
}

void WindowController::setPreventClose(bool prevent) {
    m_preventClose = prevent;
    watch(window());
}

void WindowController::show() {
    if (QWidget *w = window()) w->show();
}

void WindowController::focus() {
    if (QWidget *w = window()) {
        w->raise();
        w->activateWindow();
    }
}

void WindowController::hide() {
    if (QWidget *w = window()) w->hide();
}

void WindowController::destroy() {
    if (QWidget *w = window()) {
        w->hide();
        w->close();
    }
}

bool WindowController::isVisible() const {
    QWidget *w = window();
    return w && w->isVisible();
}

void WindowController::addListener(WindowListener *l) {
    if (!hasListener(l)) m_listeners.push_back(l);
}

void WindowController::removeListener(WindowListener *l) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), l), m_listeners.end());
}

bool WindowController::hasListener(WindowListener *l) const {
    return std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end();
}

bool WindowController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watched && event->type() == QEvent::Close && m_preventClose) {
        event->ignore();
        // Listeners may remove themselves while being told.
        const auto listeners = m_listeners;
        for (auto *l : listeners) {
            if (hasListener(l)) l->onWindowClose();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowController::resetForTesting() {
    auto &c = instance();
    c.watch(nullptr);
    c.m_window = nullptr;
    c.m_preventClose = false;
    c.m_listeners.clear();
}

} // namespace platform

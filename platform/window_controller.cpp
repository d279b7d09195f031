#include "platform/window_controller.h"

#include "platform/app_view.h"
#include "platform/window_fit.h"

#include <QSystemTrayIcon>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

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
    if (!o.title.isEmpty()) {
        w->setWindowTitle(o.title);
        // The application's name wherever the desktop shows it beside the window (the
        // tray item's tooltip), so both say the configured title.
        QGuiApplication::setApplicationDisplayName(o.title);
    }
    if (!o.maximizable) w->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    if (o.size.isValid() && !o.resizable) {
        // A fixed size is kept whole on screen, scaled down where the screen is small.
        m_fixedContent = o.size;
        fit(w);
    } else if (o.size.isValid()) {
        m_fixedContent = QSize();
        w->resize(o.size);
    }
    if (o.center && !m_fixedContent.isValid()) {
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

void WindowController::fit(QWidget *w) {
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        w->setFixedSize(m_fixedContent);
        return;
    }
    // The frame as the window manager drew it; before the window was first shown, a
    // title bar as the style would draw one.
    const QRect outer = w->frameGeometry();
    const QRect inner = w->geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    m_fitWhenShown = outer == inner;
    if (m_fitWhenShown) frame = QMargins(0, w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w), 0, 0);
    const WindowFit placed = fitWindow(m_fixedContent, frame, screen->availableGeometry());
    if (auto *view = AppView::current(); view && view->window() == w) view->setContentScale(placed.scale);
    w->setFixedSize(placed.content);
    w->move(placed.frame.topLeft());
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

bool WindowController::canHideToTray() const {
#ifdef Q_OS_MACOS
    return true;
#else
    return QSystemTrayIcon::isSystemTrayAvailable();
#endif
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
    // Shown, the window has its real frame: it is placed again with it.
    if (watched == m_watched && m_fitWhenShown && m_fixedContent.isValid() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Move) &&
        m_watched->frameGeometry() != m_watched->geometry()) {
        // The window manager has drawn its frame: placed again with the real one, once.
        fit(m_watched);
    }
    if (watched == m_watched && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        emit visibilityChanged(event->type() == QEvent::Show);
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
    c.m_fixedContent = QSize();
    c.m_fitWhenShown = false;
    c.m_listeners.clear();
}

} // namespace platform

/*
 * Passes the connection controller's changes on to the home view and runs the notices beside them.
 * initState() connects the signals, lends the controller two prompts and then opens its session;
 * dispose() takes all this back and closes the session. Each takes effect once, and the destructor
 * disposes if nobody did before. In between, toasts and update checks pass only while isLive().
 */
#include "screens/dash/home/home_state.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/durations.h"
#include "platform/window_controller.h"

#include <QPointer>

namespace durations = platform::durations;

HomePageState::HomePageState(ConnectionController &connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_notices(new NoticeCarouselState(this)) {
    connect(m_notices, &NoticeCarouselState::changed, this, [this] { redraw(); });
}

HomePageState::~HomePageState() {
    if (!m_disposed) dispose();
}

void HomePageState::initState() {
    if (m_initialized) return;
    m_initialized = true;

    // The carousel stands still while the window is hidden (in the tray). The window's own
    // showing and hiding count, not the application's focus: X11 reports a hidden window
    // as merely inactive, and a focus regained is no window shown again.
    connect(&platform::WindowController::instance(), &platform::WindowController::visibilityChanged, this,
            &HomePageState::onAppVisibility);

    // The controller's redraws, toasts and offers reach this page while it lives.
    ConnectionController *c = &m_connection;
    connect(c, &ConnectionController::changed, this, [this] { redraw(); });
    connect(c, &ConnectionController::toastRequested, this, [this](ToastKind kind, const QString &text) {
        if (isLive()) emit toastRequested(kind, text);
    });
    connect(c, &ConnectionController::updateCheckDue, this, [this](const QString &token) {
        if (isLive()) emit updateCheckDue(token);
    });
    connect(c, &ConnectionController::backOnline, this,
            [this] { platform::spawn(m_notices->fetch(), QStringLiteral("[Home] fetch notices")); });
    QPointer<HomePageState> self(this);
    // The controller may call this after the state is gone, so self is tested first; false is the
    // answer of a dismissed offer.
    c->installServicePrompt = [self]() -> QCoro::Task<bool> {
        if (!self || !self->installServicePrompt) co_return false;
        // The copy lives in the coroutine's frame, so the prompt survives dispose() clearing the
        // controller's function, or the state's deletion, while the user decides.
        auto prompt = self->installServicePrompt;
        co_return co_await prompt();
    };
    c->showWindow = [self]() -> QCoro::Task<void> {
        if (!self || !self->showWindow) co_return;
        auto show = self->showWindow;
        co_await show();
    };

    m_connection.open();
    platform::spawn(m_notices->fetch(), QStringLiteral("[Home] fetch notices"));
}

void HomePageState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    disconnect(&platform::WindowController::instance(), nullptr, this, nullptr);
    disconnect(&m_connection, nullptr, this, nullptr);
    // Without initState() no session was opened and no prompt lent, so there is nothing to close
    // or to clear.
    if (m_initialized) {
        m_connection.installServicePrompt = nullptr;
        m_connection.showWindow = nullptr;
        m_connection.close();
    }
    m_notices->dispose();
}

void HomePageState::refresh() {
    // Empty before the first fetch, which lets the call through. The notices have no clock of
    // their own here: the subscription's decides for both.
    const std::optional<std::chrono::milliseconds> &last = m_connection.lastFetchAt();
    if (last && platform::now() - *last < durations::homeRefreshInterval()) return;
    // The fetch marks its own start.
    platform::spawn(m_connection.fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
    platform::spawn(m_notices->fetch(), QStringLiteral("[Home] fetch notices"));
}

void HomePageState::pauseCarousel() { m_notices->pause(); }

void HomePageState::resumeCarousel() { m_notices->resume(); }

void HomePageState::onAppVisibility(bool shown) {
    if (!isLive()) return;
    if (shown) m_notices->resume();
    else m_notices->pause();
}

QCoro::Task<void> HomePageState::refreshAfterPurchase() {
    if (m_purchaseRefreshing) co_return;
    QPointer<HomePageState> self(this);
    // Set before the first suspension, so a second call during the fetch finds it and returns.
    m_purchaseRefreshing = true;
    redraw();
    co_await m_connection.fetchSubscribe();
    // The state may have been deleted during the fetch, so no member is touched before this test.
    if (!self) co_return;
    m_purchaseRefreshing = false;
    if (isLive()) redraw();
}

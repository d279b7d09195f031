// The connection's offline mode: the saved subscription and nodes while the panel
// cannot be reached, and the way back (a reconnect every minute and on the user's
// request).

#include "services/connection/connection_controller.h"

#include "services/app_logger.h"
#include "services/offline_cache.h"
#include "services/request.h"
#include "services/toast.h"

#include "platform/durations.h"
#include "platform/localization.h"


namespace durations = platform::durations;

// Loads the cache, shows its nodes through showAndApply, then arms the repeating timer and spawns
// one silent tryReconnect. The session number is taken before the first await, so a load or an
// application that finishes after the session has closed changes nothing more here.
QCoro::Task<void> ConnectionController::applyOfflineSnapshot() {
    // Shows the saved subscription and starts the core from the saved nodes while the
    // panel cannot be reached.
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    m_loading = true;
    m_error.reset();
    redraw();
    const std::optional<OfflineSnapshot> snapshot = co_await OfflineCache::load();
    if (!self || !live(session)) co_return;
    if (!snapshot) {
        appLogger().warning(QStringLiteral("[Home] offline snapshot unavailable"));
        m_error = translate(QStringLiteral("offline.cache_unavailable"));
        m_loading = false;
        redraw();
        // Without a snapshot there is nothing to start a core from, but the way back must still
        // exist. The timer alone drives it here, so the first attempt comes after a full interval.
        startReconnectTimer();
        co_return;
    }
    const SubscribeData sub = SubscribeData::fromJson(snapshot->subscribe);
    appLogger().info(QStringLiteral("[Home] offline mode: %1 cached nodes from %2")
                         .arg(snapshot->nodes.size())
                         .arg(OfflineCache::formatTime(snapshot->savedAt)));
    // Set before the nodes are applied, so that a redraw during the application already has the
    // snapshot's time to show.
    m_offlineCachedAt = snapshot->savedAt;
    const std::optional<QString> failure = co_await showAndApply(snapshot->nodes, sub);
    if (!self || !live(session)) co_return;
    // A failed application is only logged: leaving offline mode does not depend on a running core,
    // so the attempts below are started all the same.
    if (failure) appLogger().warning(QStringLiteral("[Home] offline apply nodes failed: ") + *failure);
    startReconnectTimer();
    // The first attempt does not wait for the timer's interval, and it is spawned so that this
    // task ends without waiting for the panel.
    platform::spawn(tryReconnect(false), QStringLiteral("[Home] reconnect"));
}

QCoro::Task<void> ConnectionController::reconnect() { co_await tryReconnect(true); }

QString ConnectionController::offlineCachedAtText() const {
    return m_offlineCachedAt ? OfflineCache::formatTime(*m_offlineCachedAt) : QStringLiteral("—");
}

// Probes for a panel address first, then asks whether the login still holds, and acts on the three
// possible answers. m_reconnecting admits one attempt at a time, so a timer tick or a user's
// request during a running attempt returns at once.
QCoro::Task<void> ConnectionController::tryReconnect(bool manual) {
    if (!PanelSession::instance().offline() || m_reconnecting || !isLive()) co_return;
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    m_reconnecting = true;
    redraw();
    auto failedToast = [this, manual] {
        if (manual) emit toastRequested(ToastKind::warning, translate(QStringLiteral("offline.reconnect_failed")));
    };
    std::exception_ptr failure;
    try {
        auto probe = initApi();
        const std::optional<QString> base = co_await std::move(probe);
        if (!self) co_return;
        if (!live(session)) co_return;
        if (!base) {
            failedToast();
        } else {
            auto check = checkLoginStatus();
            const LoginStatus status = co_await std::move(check);
            if (!self) co_return;
            if (!live(session)) co_return;
            switch (status) {
            case LoginStatus::loggedIn:
                appLogger().info(QStringLiteral("[Home] back online"));
                stopReconnectTimer();
                m_offlineCachedAt.reset();
                redraw();
                emit toastRequested(ToastKind::success, translate(QStringLiteral("offline.reconnected")));
                // Awaited with m_reconnecting still set: another attempt is turned away until the
                // fetch has ended, and backOnline is emitted only after it.
                co_await fetchSubscribe();
                if (!self) co_return;
                if (live(session)) emit backOnline();
                break;
            case LoginStatus::loggedOut:
                // The panel no longer takes the token: the session-expiry path leads to
                // the sign-in screen.
                appLogger().warning(QStringLiteral("[Home] session expired after reconnect"));
                stopReconnectTimer();
                notifySessionExpired();
                break;
            case LoginStatus::unreachable:
                // The probe gave an address but the login check got no answer. The timer is left
                // running, so the next tick tries again.
                enterOfflineMode();
                failedToast();
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) appLogger().warning(QStringLiteral("[Home] reconnect failed: ") + platform::describeException(failure));
    // (A new session starts with its own mark.)
    if (!live(session)) co_return;
    m_reconnecting = false;
    redraw();
}

void ConnectionController::stopReconnectTimer() { m_reconnectTimer.stop(); }

void ConnectionController::startReconnectTimer() {
    // A second call keeps the running interval instead of starting it over. The callback holds the
    // session it was armed in, so a timer must be stopped before a later session can arm its own.
    if (m_reconnectTimer.isActive()) return;
    const quint64 session = m_session;
    m_reconnectTimer.setCallback([this, session] {
        if (live(session) && PanelSession::instance().offline())
            platform::spawn(tryReconnect(false), QStringLiteral("[Home] reconnect"));
    });
    m_reconnectTimer.setRepeating(true);
    m_reconnectTimer.start(durations::homeReconnectInterval());
}

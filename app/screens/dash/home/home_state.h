#pragma once
// The home tab's view state: what the home view shows of the connection comes from the
// connection controller, which the state opens a session of while the page lives; the
// state itself keeps only what is the page's own (the notices, the already-purchased
// refresh, the carousel's pause) and passes the controller's redraws and toasts on.

#include "screens/dash/home/notice_carousel_state.h"
#include "services/connection/connection_controller.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

enum class ToastKind; // services/toast.h

class HomePageState : public QObject {
    Q_OBJECT
public:
    using ConnectionStatus = ConnectionController::ConnectionStatus;

    explicit HomePageState(ConnectionController &connection = ConnectionController::instance(), QObject *parent = nullptr);
    ~HomePageState() override;

    // Creation steps: the show and hide listener, the connection's session (the saved
    // node, the first fetch and the status check, the engine's and the tray's signals),
    // the notices.
    void initState();
    // Releases the listener and the session, stops the timers. Work under way stops at
    // its next check; the core keeps running.
    void dispose();
    bool isLive() const { return m_initialized && !m_disposed; }

    ConnectionController &connection() const { return m_connection; }

    // ---- operations of the dashboard ----
    // Fetches again when none ran yet or 300 s or more have passed since the last.
    void refresh();
    void pauseCarousel();
    void resumeCarousel();
    // The application window was shown (true) or hidden (false).
    void onAppVisibility(bool shown);

    // ---- operations of the view ----
    // The "already purchased" button: fetches the subscription again, once at a time
    // (purchaseRefreshing() is set meanwhile and a second call does nothing).
    QCoro::Task<void> refreshAfterPurchase();
    bool purchaseRefreshing() const { return m_purchaseRefreshing; }
    bool noticePaused() const { return m_notices->paused(); }
    // The notices: the carousel's list, page, timer and popups.
    NoticeCarouselState *notices() const { return m_notices; }

    // Shows the helper-install offer and completes with the user's answer; unset means
    // the offer is dismissed. The view sets it to its bottom sheet.
    std::function<QCoro::Task<bool>()> installServicePrompt;
    // Brings the application window up (the view sets it): an offer asked for from the
    // tray menu is not to open in a hidden window.
    std::function<QCoro::Task<void>()> showWindow;

signals:
    // A field that the view shows changed.
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // A subscription arrived online: time for the once-per-process update check.
    void updateCheckDue(const QString &token);

private:
    void redraw() { emit changed(); }

    ConnectionController &m_connection;
    NoticeCarouselState *m_notices;
    bool m_initialized = false;
    bool m_disposed = false;
    bool m_purchaseRefreshing = false;
};

#pragma once
// App's entry point and its root view with the start-up sequence.

#include "platform/async.h"
#include "platform/value_notifier.h"
#include "platform/window_controller.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class AppExitListener;
class Navigator;
} // namespace platform

class AppHost;
class ConnectionController;
class ProxyEngine;
enum class ThemeMode;

// Called by the host once its window and channels exist. Prepares the process and
// starts showing the root view; returns at once (the host then runs the event loop).
void appMain(const QStringList &args);

// Started at its first use, by the first statement of appMain.
QElapsedTimer &startupWatch();

// Which first screen the root shows.
enum class AppScreenState { loading, error, unauth, auth };
// "loading", "error", "unauth", "auth".
QString appScreenStateName(AppScreenState state);

// The root state: the start-up sequence, the retry, the silent launch, the window's
// close button, the exit request and the return to sign-in on session expiry. It needs
// no display: the view (StartupApp) shows what it decides. It reaches the engine through
// the connection controller and the desktop through its host.
class StartupAppState : public QObject, public platform::WindowListener {
    Q_OBJECT
public:
    StartupAppState(ConnectionController &connection, AppHost &host, QObject *parent = nullptr);
    ~StartupAppState() override;

    // Creates the exit listener and listens for the session's expiry.
    void initState();
    // Stops listening, leaves the window's listeners, drops the exit listener.
    void dispose();
    bool mounted() const { return m_mounted; }

    ConnectionController &connection() const { return m_connection; }
    AppScreenState screen() const { return m_screen; }
    const std::optional<QString> &errorKey() const { return m_errorKey; }
    bool bootstrapping() const { return m_bootstrapping; }
    bool localInitDone() const { return m_localInitDone; }
    // While the screen is `loading`: whether the loading screen is shown (start-up waits
    // for the network, or the choice took longer than durations::loadingScreenDelay, or
    // a retry runs). Before that the window stays hidden and shows nothing.
    bool loadingShown() const { return m_loadingShown; }
    platform::TextNotifier *statusKey() { return &m_statusKey; }

    // The navigator of the root view, used on session expiry (none in tests without
    // a view).
    void setNavigator(platform::Navigator *navigator);
    platform::Navigator *navigator() const;

    // The seed colour of both themes: config "theme" (default "#22B83D").
    static QColor seedColor();

    // One start-up run; a call while a run is under way returns at once.
    QCoro::Task<void> bootstrap();
    // The view: the first screen has been painted. The tray is
    // set up and a sign-in token kept by an earlier version moves into the credential
    // store now, so that neither lies on the way to that frame.
    void firstScreenPainted();
    // Sets up the tray once: after the chosen screen's first frame, at once when the
    // window is hidden (no frame comes then), and at the latest when the window is
    // closed. A failure is logged, and the next of these tries again.
    QCoro::Task<void> setUpTray();
    // The error screen's retry.
    QCoro::Task<void> retryBootstrap();
    QCoro::Task<void> finishSilentLaunch();
    // Hides the window to the tray; without a tray the application quits instead.
    void onWindowClose() override;
    // The exit clean-up; runs once however many exit requests arrive.
    QCoro::Task<void> cleanupAndExit();
    QCoro::Task<void> handleSessionExpired();

signals:
    // A state change: the view shows the current screen.
    void changed();

private:
    QCoro::Task<void> runBootstrap();
    QCoro::Task<void> localInit();
    static QCoro::Task<void> prepareEngine(ProxyEngine *engine);
    static QCoro::Task<void> exitCleanup(ProxyEngine *engine, AppHost *host, std::optional<platform::Deferred<bool>> trayRun);
    // Hides the window to the tray; the tray is there before the dock icon goes.
    QCoro::Task<void> hideToTray();
    // After a screen was chosen: a hidden window paints no first frame, so what follows
    // that frame runs at once.
    void afterScreenChosen();
    // Shows the loading screen (and so the window) while the first screen waits.
    void showLoading();
    // Shows the window and gives it focus, once, unless this is a login-item launch.
    void revealWindow();

    ConnectionController &m_connection;
    AppHost &m_host;
    AppScreenState m_screen = AppScreenState::loading;
    std::optional<QString> m_errorKey;
    bool m_bootstrapping = false;
    bool m_localInitDone = false;
    bool m_mounted = true;
    bool m_listening = false;
    bool m_loadingShown = false;
    bool m_revealed = false;
    platform::TextNotifier m_statusKey;
    QPointer<platform::Navigator> m_navigator;
    std::unique_ptr<platform::AppExitListener> m_lifecycleListener;
    std::optional<platform::Deferred<void>> m_exitRun;
    // The tray's set-up once started (true when it succeeded); dropped again when it failed.
    std::optional<platform::Deferred<bool>> m_trayRun;
    bool m_tokenMoveStarted = false;
    // Settled once a run of the start-up has chosen its screen; the engine's preparation
    // waits for it.
    platform::Deferred<void> m_screenChosen;
};

// The root view: the theme from ThemePrefs, a page navigator whose home page is the
// screen the state chose. The application's connection and desktop unless given.
class StartupApp : public QWidget {
    Q_OBJECT
public:
    explicit StartupApp(QWidget *parent = nullptr);
    StartupApp(ConnectionController &connection, AppHost &host, QWidget *parent = nullptr);
    ~StartupApp() override;

    StartupAppState *state() const { return m_state; }
    platform::Navigator *navigator() const { return m_navigator; }
    QWidget *homeView() const;

    // Applies the light or dark theme of `mode` to the whole application.
    static void applyTheme(ThemeMode mode);

private:
    void showScreen();
    // Reports the first painted frame of a chosen screen to the state (and to the
    // start-up benchmark).
    void watchFirstFrame(QWidget *view, AppScreenState screen);

    StartupAppState *m_state;
    platform::Navigator *m_navigator;
    std::optional<AppScreenState> m_shown;
    QString m_shownError;
};

#include "main.h"

#include "app_theme.h"
#include "bench_input.h"
#include "components/focus_keeper.h"
#include "components/focus_ring.h"
#include "components/tooltip_fit.h"
#include "config.h"
#include "first_frame_probe.h"
#include "platform/app_lifecycle.h"
#include "platform/app_view.h"
#include "platform/clock.h"
#include "platform/color_scheme.h"
#include "platform/credential_store.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/navigation.h"
#include "platform/test_hooks.h"
#include "preference_keys.h"
#include "presenters.h"
#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "screens/error.h"
#include "screens/loading.h"
#include "services/app_logger.h"
#include "services/crisp_helper.h"
#include "services/desktop_host.h"
#include "services/desktop_window.h"
#include "services/launch_at_login.h"
#include "services/local_cache.h"
#include "services/request.h"
#include "services/connection/connection_controller.h"
#include "services/startup_gate.h"
#include "services/singbox/engine_preparation.h"
#include "services/theme_prefs.h"
#include "services/toast.h"
#include "services/tray_service.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

using Timings = QList<QPair<QString, qint64>>;

platform::MethodChannel hostChannel() {
    return platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App);
}

// Asks the host to hide the dock icon; failures are of no interest.
QCoro::Task<void> hideDock() {
    try {
        co_await hostChannel().invokeMethod(QStringLiteral("hideDock"));
    } catch (...) {
    }
}

QString timingsText(const Timings &timings) {
    QStringList parts;
    for (const auto &[name, ms] : timings) parts << name + QStringLiteral(": ") + QString::number(ms);
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

bool systemPrefersDark() {
    // Taken once, before the application's own palette replaces the system's.
    static const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    return dark;
}

// Start-up benchmarks: with QELM_FIRST_FRAME set, the process prints
// "first-frame <screen> <ms>" once the first sign-in or dashboard screen has been
// painted; with the value "exit" it then ends at once, without the exit clean-up (and
// before the tray, which follows that frame).
void reportFirstFrame(AppScreenState screen) {
    static bool reported = false;
    if (reported || !platform::testOverride("QELM_FIRST_FRAME")) return;
    if (screen != AppScreenState::unauth && screen != AppScreenState::auth) return;
    reported = true;
    std::printf("first-frame %s %lld\n", qPrintable(appScreenStateName(screen)),
                static_cast<long long>(startupWatch().elapsed()));
    std::fflush(stdout);
    if (platform::testOverride("QELM_FIRST_FRAME") == QStringLiteral("exit")) std::_Exit(0);
}

} // namespace

QElapsedTimer &startupWatch() {
    static QElapsedTimer watch = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return watch;
}

QString appScreenStateName(AppScreenState state) {
    switch (state) {
    case AppScreenState::loading: return QStringLiteral("loading");
    case AppScreenState::error: return QStringLiteral("error");
    case AppScreenState::unauth: return QStringLiteral("unauth");
    case AppScreenState::auth: return QStringLiteral("auth");
    }
    return {};
}

// ---------------------------------------------------------------------------
// Entry point

void appMain(const QStringList &args) {
    startupWatch();
    // What can wait for the first frame waits for it (StartupAppState::firstScreenPainted).
    startup_gate::hold();
    // No HTTP client of the application goes through a proxy from the environment or
    // the system settings: while connected, the system proxy is this application.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    platform::setFailureReporter([](const QString &text) { appLogger().warning(text); });
    installPresenters();
    // Where no secret service exists, secrets go to a file in the local encrypted format.
    platform::SystemCredentialStore::setFileSupport(localFormatCredentialFile());
    platform::Localization::instance().init();
    systemPrefersDark();
    // The "system" theme follows the desktop's light or dark choice while running.
    platform::DesktopColorScheme::instance().start();

    // No route to the panel was ever kept (a first launch): the start-up will have to find
    // the panel before its first screen, so the search starts now, beside the rest of the
    // start; the start-up joins it (initApi).
    if (!prefs::apiRouteCache.read() && apiSourcesConfigured())
        platform::spawn([]() -> QCoro::Task<void> { co_await initApi(); }(), QStringLiteral("early API discovery"));

    platform::spawn(
        [](QStringList args) -> QCoro::Task<void> {
            co_await LaunchAtLogin::detect(args);
            co_await ThemePrefs::load();
            platform::runApp(new StartupApp());
        }(args),
        QStringLiteral("start-up"));
}

// ---------------------------------------------------------------------------
// Root state

StartupAppState::StartupAppState(ConnectionController &connection, AppHost &host, QObject *parent)
    : QObject(parent), m_connection(connection), m_host(host) {}

StartupAppState::~StartupAppState() { dispose(); }

void StartupAppState::initState() {
    QPointer<StartupAppState> self(this);
    m_lifecycleListener = std::make_unique<platform::AppExitListener>([self]() -> QCoro::Task<platform::AppExitResponse> {
        if (self) co_await self->cleanupAndExit();
        co_return platform::AppExitResponse::exit;
    });
    connect(&PanelSession::instance(), &PanelSession::expired, this,
            [this] { platform::spawn(handleSessionExpired(), QStringLiteral("session expiry")); });
}

void StartupAppState::dispose() {
    if (!m_mounted) return;
    m_mounted = false;
    disconnect(&PanelSession::instance(), &PanelSession::expired, this, nullptr);
    if (m_listening) platform::WindowController::instance().removeListener(this);
    m_listening = false;
    m_lifecycleListener.reset();
}

void StartupAppState::setNavigator(platform::Navigator *navigator) { m_navigator = navigator; }

platform::Navigator *StartupAppState::navigator() const { return m_navigator; }

QColor StartupAppState::seedColor() { return parseSeedColor(configOr(QStringLiteral("theme"), QStringLiteral("#22B83D"))); }

QCoro::Task<void> StartupAppState::bootstrap() {
    if (m_bootstrapping) co_return;
    m_bootstrapping = true;
    QPointer<StartupAppState> self(this);
    platform::Deferred<void> screenChosen = m_screenChosen;
    std::exception_ptr failure;
    try {
        co_await runBootstrap();
    } catch (...) {
        failure = std::current_exception();
    }
    screenChosen.resolve();
    if (!failure) co_return;
    appLogger().error(QStringLiteral("[Startup] start-up failed: ") + platform::describeException(failure));
    if (!self || !self->m_mounted) co_return;
    // Show the error screen with its retry instead of leaving the loading screen up;
    // the retry runs the local initialisation again when it did not complete.
    self->m_errorKey = TR_KEY("error_page.startup_failed");
    self->m_screen = AppScreenState::error;
    self->m_bootstrapping = false;
    emit self->changed();
    if (!self) co_return;
    self->revealWindow();
    self->afterScreenChosen();
    if (LaunchAtLogin::launchedSilently) platform::spawn(self->finishSilentLaunch(), QStringLiteral("silent launch"));
}

QCoro::Task<void> StartupAppState::runBootstrap() {
    QPointer<StartupAppState> self(this);
    // The route restore and the token read run while the local initialisation runs.
    auto routeTask = platform::share(restoreApiRoute());
    auto tokenTask = platform::share(getAuthToken());

    if (!m_localInitDone) {
        co_await localInit();
        if (!self) co_return;
        m_localInitDone = true;
    }

    const bool routeRestored = co_await routeTask;
    const std::optional<QString> token = co_await tokenTask;
    if (!self) co_return;
    const PanelSession &session = PanelSession::instance();

    if (token) {
        m_screen = AppScreenState::auth;
    } else if (routeRestored) {
        m_screen = AppScreenState::unauth;
    } else if (!session.apiBase() && !apiSourcesConfigured()) {
        // Nothing to discover: the build names no panel. Say so instead of "unreachable".
        appLogger().warning(QStringLiteral("[Startup] no panel configured: the built-in configuration names no API "
                                           "source (dns_api_list, oss_api_list, fallback_api)"));
        m_screen = AppScreenState::error;
        m_errorKey = TR_KEY("app.no_panel_configured");
    } else if (!session.apiBase() || session.offline()) {
        m_statusKey.setValue(TR_KEY("app.connecting_server"));
        // The first screen waits for the network: the loading screen shows meanwhile.
        showLoading();
        const std::optional<QString> base = co_await initApi();
        if (!self) co_return;
        if (!base) {
            m_screen = AppScreenState::error;
            m_errorKey = TR_KEY("app.server_unreachable");
        } else {
            m_screen = AppScreenState::unauth;
        }
    } else {
        m_screen = AppScreenState::unauth;
    }

    if (m_screen != AppScreenState::error) {
        platform::spawn(refreshSiteConfig(), QStringLiteral("site configuration refresh"));
    }

    appLogger().info(QStringLiteral("[Startup] ") + (token ? QStringLiteral("signed in") : QStringLiteral("signed out")) +
                     QStringLiteral(", API: ") + session.apiBase().value_or(QStringLiteral("pending")) + QStringLiteral(", ") +
                     QString::number(startupWatch().elapsed()) + QStringLiteral(" ms"));

    if (!m_mounted) co_return;
    m_bootstrapping = false;
    emit changed();
    if (!self) co_return;
    // The chosen screen is built: the window's first frame shows it.
    revealWindow();
    afterScreenChosen();
    if (LaunchAtLogin::launchedSilently) platform::spawn(finishSilentLaunch(), QStringLiteral("silent launch"));
}

QCoro::Task<void> StartupAppState::localInit() {
    QPointer<StartupAppState> self(this);
    m_statusKey.setValue(TR_KEY("app.initializing"));
    auto watch = std::make_shared<QElapsedTimer>();
    watch->start();
    auto timings = std::make_shared<Timings>();
    const qint64 before = startupWatch().elapsed();

    // The window is set up hidden; it is shown with its first screen (revealWindow), so
    // that its first frame is that screen and no loading screen is drawn before it.
    co_await setupDesktopWindow(configOr(QStringLiteral("title"), QStringLiteral("Demo App")), false);
    if (!self) co_return;
    platform::WindowController::instance().addListener(this);
    m_listening = true;
    timings->append({QStringLiteral("window"), watch->elapsed()});
    // A choice that takes longer (a slow credential store) shows the loading screen.
    platform::singleShot(platform::durations::loadingScreenDelay(), this, [this] {
        if (m_screen == AppScreenState::loading) showLoading();
    });

    m_statusKey.setValue(TR_KEY("app.preparing_engine"));

    // The system-proxy reset is not awaited; its end is recorded whenever it comes.
    platform::spawn(
        [](ConnectionController *connection, std::shared_ptr<Timings> timings, std::shared_ptr<QElapsedTimer> watch) -> QCoro::Task<void> {
            try {
                co_await connection->clearSystemProxy();
            } catch (...) {
            }
            timings->append({QStringLiteral("proxy"), watch->elapsed()});
            appLogger().debug(QStringLiteral("[Startup] system proxy reset done: ") + QString::number(watch->elapsed()) +
                              QStringLiteral(" ms"));
        }(&m_connection, timings, watch),
        QStringLiteral("system proxy reset"));

    // The engine's preparation (stray sweep, first import of the core) runs once the
    // first screen is chosen; a connect waits for it (EnginePreparation).
    EnginePreparation::begin(platform::share(
        [](QPointer<StartupAppState> self, ProxyEngine *engine, platform::Deferred<void> screenChosen,
           std::shared_ptr<QElapsedTimer> watch) -> QCoro::Task<void> {
            co_await screenChosen;
            if (!self) co_return;
            try {
                co_await prepareEngine(engine);
            } catch (...) {
                appLogger().warning(QStringLiteral("[Startup] engine preparation failed: ") +
                                    platform::describeException(std::current_exception()));
            }
            appLogger().debug(QStringLiteral("[Startup] engine prepared: ") + QString::number(watch->elapsed()) +
                              QStringLiteral(" ms"));
        }(self, &m_connection.engine(), m_screenChosen, watch)));

    appLogger().debug(QStringLiteral("[Startup] local init: pre ") + QString::number(before) + QStringLiteral(" ms, ") +
                      timingsText(*timings));
}

void StartupAppState::firstScreenPainted() {
    startup_gate::release();
    platform::spawn(setUpTray(), QStringLiteral("tray set-up"));
    if (m_tokenMoveStarted) return;
    m_tokenMoveStarted = true;
    // The store may prompt or be slow, and its first write seeds the random source.
    platform::spawn(moveLegacyAuthToken(), QStringLiteral("moving the saved sign-in token"));
}

void StartupAppState::showLoading() {
    if (m_loadingShown) return;
    m_loadingShown = true;
    emit changed();
    revealWindow();
}

void StartupAppState::revealWindow() {
    // A login-item launch stays hidden; its end shows the window where it must.
    if (m_revealed || LaunchAtLogin::launchedSilently) return;
    m_revealed = true;
    auto &wc = platform::WindowController::instance();
    wc.show();
    wc.focus();
}

void StartupAppState::afterScreenChosen() {
    if (!platform::WindowController::instance().isVisible()) firstScreenPainted();
}

QCoro::Task<void> StartupAppState::setUpTray() {
    // Once the exit has begun the tray is being removed, not set up.
    if (m_exitRun) co_return;
    QPointer<StartupAppState> self(this);
    if (!m_trayRun) {
        m_trayRun = platform::share([](AppHost *host) -> QCoro::Task<bool> {
            try {
                co_await host->setUpTray();
            } catch (...) {
                appLogger().warning(QStringLiteral("[Startup] tray set-up failed: ") +
                                    platform::describeException(std::current_exception()));
                co_return false;
            }
            appLogger().debug(QStringLiteral("[Startup] tray set up: ") + QString::number(startupWatch().elapsed()) +
                              QStringLiteral(" ms"));
            co_return true;
        }(&m_host));
    }
    auto run = *m_trayRun;
    const bool ok = co_await run;
    if (!ok && self) self->m_trayRun.reset();
}

QCoro::Task<void> StartupAppState::hideToTray() {
    co_await setUpTray();
    co_await hideDock();
}

QCoro::Task<void> StartupAppState::prepareEngine(ProxyEngine *engine) {
    co_await engine->logLastExitReport();
    try {
        co_await engine->stop(true);
    } catch (...) {
    }
    try {
        co_await engine->importCore();
    } catch (...) {
        appLogger().info(QStringLiteral("sing-box binary pre-import failed: ") +
                         platform::describeException(std::current_exception()));
    }
}

QCoro::Task<void> StartupAppState::retryBootstrap() {
    if (m_bootstrapping || !m_mounted) co_return;
    m_errorKey.reset();
    m_screen = AppScreenState::loading;
    // The window is up: the loading screen replaces the error screen at once.
    m_loadingShown = true;
    emit changed();
    co_await bootstrap();
}

QCoro::Task<void> StartupAppState::finishSilentLaunch() {
    LaunchAtLogin::launchedSilently = false;
    appLogger().info(QStringLiteral("[Startup] silent launch finished, state: ") + appScreenStateName(m_screen));
    auto &wc = platform::WindowController::instance();
    if (m_screen == AppScreenState::auth) {
        // The window stays hidden; the application lives in the tray.
        co_await setUpTray();
        co_await hideDock();
    } else {
        wc.show();
        wc.focus();
    }
}

void StartupAppState::onWindowClose() {
    if (!m_host.showsTray()) {
        // Hidden without a tray icon, the application could not be reached again.
        appLogger().info(QStringLiteral("[Startup] window closed without a system tray: quitting"));
        platform::spawn(m_host.quit(), QStringLiteral("quit"));
        return;
    }
    // The tray may not exist yet when the window is closed before its first frame; a
    // frame that never comes holds nothing back.
    startup_gate::release();
    platform::WindowController::instance().hide();
    platform::spawn(hideToTray(), QStringLiteral("hide to tray"));
}

QCoro::Task<void> StartupAppState::exitCleanup(ProxyEngine *engine, AppHost *host, std::optional<platform::Deferred<bool>> trayRun) {
    // No first frame comes now: what waited for it runs (the route cache's save below).
    startup_gate::release();
    platform::WindowController::instance().hide();
    // A tray still being set up is removed once it exists.
    if (trayRun) {
        try {
            co_await platform::withTimeout([](platform::Deferred<bool> run) -> QCoro::Task<void> { co_await run; }(*trayRun),
                                           platform::durations::exitBudget());
        } catch (...) {
        }
    }
    try {
        co_await host->removeTray();
    } catch (...) {
    }
    try {
        // The tray's quit and the exit request share one run of the engine's clean-up.
        co_await platform::withTimeout(ExitCleanup::engineOnce(*engine), platform::durations::exitBudget());
    } catch (...) {
    }
    // A route found just before the exit is still being sealed in the background.
    try {
        co_await platform::withTimeout(routeCacheSaved(), platform::durations::exitBudget());
    } catch (...) {
    }
}

QCoro::Task<void> StartupAppState::cleanupAndExit() {
    // Every exit request after the first waits for the same clean-up run.
    if (!m_exitRun) m_exitRun = platform::share(exitCleanup(&m_connection.engine(), &m_host, m_trayRun));
    auto run = *m_exitRun;
    co_await run;
}

QCoro::Task<void> StartupAppState::handleSessionExpired() {
    QPointer<StartupAppState> self(this);
    ConnectionController *connection = &m_connection;
    appLogger().warning(QStringLiteral("[Startup] session expired, back to login"));
    // Nothing opened over the signed-in pages stays over the sign-in page.
    platform::Sheet::closeAll();

    // The proxy reset and the core stop are guarded apart: a failed reset must not
    // leave the core running.
    try {
        co_await connection->clearSystemProxy();
    } catch (...) {
    }
    try {
        co_await connection->stopCore();
    } catch (...) {
    }
    try {
        co_await CrispHelper::reset();
    } catch (...) {
    }

    if (!self || !self->m_mounted || !self->m_navigator) co_return;
    auto *login = new LoginScreen();
    self->m_navigator->pushAndRemoveAll(login);
    QPointer<QWidget> page(login);
    platform::post([page] {
        if (page) AppToast::warning(page, translate(QStringLiteral("offline.session_expired")));
    });

    try {
        co_await platform::delay(platform::durations::sessionExpiryRecheck());
        const std::optional<QString> token = co_await getAuthToken();
        if (!token && co_await connection->engine().isRunning()) co_await connection->stopCore();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Root view

StartupApp::StartupApp(QWidget *parent) : StartupApp(ConnectionController::instance(), DesktopHost::instance(), parent) {}

StartupApp::StartupApp(ConnectionController &connection, AppHost &host, QWidget *parent)
    : QWidget(parent), m_state(new StartupAppState(connection, host, this)), m_navigator(new platform::Navigator(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_state->setNavigator(m_navigator);
    focus_ring::install();
    focus_keeper::install();
    tooltip_fit::install();

    applyTheme(ThemePrefs::themeNotifier().value());
    connect(&ThemePrefs::themeNotifier(), &ThemeNotifier::changed, this, [](ThemeMode mode) { applyTheme(mode); });
    connect(&platform::DesktopColorScheme::instance(), &platform::DesktopColorScheme::changed, this, [] {
        if (ThemePrefs::themeNotifier().value() == ThemeMode::system) applyTheme(ThemeMode::system);
    });
    connect(m_state, &StartupAppState::changed, this, &StartupApp::showScreen);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this] {
        // The error message is translated when the screen is built.
        if (m_shown == AppScreenState::error) {
            m_shown.reset();
            showScreen();
        }
    });

    m_state->initState();
    showScreen();
    // Start-up runs once the root view is in the window (the window stays hidden until
    // the first screen is chosen, so no frame comes before it).
    QPointer<StartupAppState> state(m_state);
    platform::post([state] {
        if (state) platform::spawn(state->bootstrap(), QStringLiteral("start-up"));
    });
}

StartupApp::~StartupApp() { m_state->dispose(); }

QWidget *StartupApp::homeView() const { return m_navigator->home(); }

void StartupApp::showScreen() {
    const AppScreenState screen = m_state->screen();
    const QString errorKey = m_state->errorKey().value_or(QString());
    if (m_shown == screen && (screen != AppScreenState::error || m_shownError == errorKey)) return;
    // Each screen is built inside the navigator: a finished screen moved under a new
    // parent has every widget's style worked out again.
    QWidget *view = nullptr;
    switch (screen) {
    case AppScreenState::loading:
        // Only while start-up waits for something slow (the network): a choice made at
        // once goes straight to its screen.
        if (!m_state->loadingShown()) return;
        view = new LoadingScreen(m_state->statusKey(), m_navigator);
        break;
    case AppScreenState::error: {
        QPointer<StartupAppState> state(m_state);
        const ErrorScreenKind kind = errorKey == QLatin1String("app.no_panel_configured") ? ErrorScreenKind::notConfigured
                                                                                          : ErrorScreenKind::unreachable;
        view = new ErrorScreen(
            kind, errorKey.isEmpty() ? QString() : translate(errorKey),
            [state] {
                if (state) platform::spawn(state->retryBootstrap(), QStringLiteral("retry"));
            },
            m_navigator);
        break;
    }
    case AppScreenState::unauth: view = new LoginScreen(m_navigator); break;
    case AppScreenState::auth: {
        auto *dashboard = new DashboardScreen(m_state->connection(), m_navigator);
        bench_input::attach(dashboard);
        view = dashboard;
        break;
    }
    }
    m_shown = screen;
    m_shownError = errorKey;
    watchFirstFrame(view, screen);
    m_navigator->setHome(view);
}

void StartupApp::watchFirstFrame(QWidget *view, AppScreenState screen) {
    if (screen == AppScreenState::loading) return;
    QPointer<StartupAppState> state(m_state);
    first_frame::watch(view, [state, screen] {
        reportFirstFrame(screen);
        if (state) state->firstScreenPainted();
    });
}

void StartupApp::applyTheme(ThemeMode mode) {
    // The desktop's stated preference, else the palette the platform gave at start.
    const bool systemDark = platform::DesktopColorScheme::instance().prefersDark().value_or(systemPrefersDark());
    const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && systemDark);
    const AppTheme theme = AppTheme::fromSeed(StartupAppState::seedColor(), dark);
    AppTheme::setCurrent(theme);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->setPalette(theme.palette());
        app->setStyleSheet(theme.styleSheet());
    }
}

// The root state driven without a view: screen choice, retry, local initialisation,
// silent launch, window close, exit request and session expiry.
#include "startup_support.h"

#include "components/toast_widget.h"
#include "platform/app_lifecycle.h"
#include "platform/async.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "preference_keys.h"
#include "platform/navigation.h"
#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "services/local_cache.h"
#include "services/request.h"
#include "services/panel_session.h"
#include "services/singbox/engine_preparation.h"
#include "services/singbox/engine_state.h"
#include "services/toast.h"
#include "support/scripted_secrets.h"
#include "support/listeners.h"
#include "support/toast_recorder.h"

#include <QCloseEvent>
#include <QCoreApplication>

using namespace std::chrono_literals;

namespace {

// Objects given to deleteLater() are not destroyed by a plain processEvents() outside an event
// loop, so their delete events are sent explicitly. The second call handles what the destruction
// itself has posted.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST_F(StartupTest, NoTokenAndNoReachableSourceShowsErrorAndRetryRepeatsOnlyDiscovery) {
    StartupAppState state(connection(), engine);
    state.initState();
    runTask(state.bootstrap());

    EXPECT_EQ(state.screen(), AppScreenState::error);
    ASSERT_TRUE(state.errorKey().has_value());
    EXPECT_EQ(*state.errorKey(), QStringLiteral("app.server_unreachable"));
    // The status text keeps the last step reached, even though the error screen is already chosen.
    EXPECT_EQ(state.statusKey()->value(), QStringLiteral("app.connecting_server"));
    EXPECT_FALSE(state.bootstrapping());
    EXPECT_TRUE(state.localInitDone());
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] signed out, API: pending, \\d+ ms$")).size(), 1);
    EXPECT_TRUE(window->isVisible()) << "a normal launch shows the window during set-up";

    // Waits for the background preparation to end. Otherwise its steps could still be added to
    // engine.calls after the copy below is taken and spoil the comparison at the end.
    runTask(EnginePreparation::ready());
    EXPECT_EQ(engine.count(QStringLiteral("setUpTray")), 0) << "the tray follows the first frame";
    state.firstScreenPainted();
    waitUntil([&] { return engine.count(QStringLiteral("setUpTray")) == 1; });
    // A copy, not a reference: it is compared with the whole list after the retry, so a single
    // repeated engine step would make the test fail.
    const auto localSteps = engine.calls;
    EXPECT_EQ(engine.count(QStringLiteral("stop(sweep)")), 1);

    runTask(state.retryBootstrap());
    // The retry ends on the same screen, so the second "signed out" line is what proves that it
    // ran at all.
    EXPECT_EQ(state.screen(), AppScreenState::error);
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] signed out, API: pending, \\d+ ms$")).size(), 2);
    // Window, proxy reset, tray and engine are not run a second time.
    EXPECT_EQ(engine.calls, localSteps);
}

TEST_F(StartupTest, BuildWithoutAnyApiSourceSaysNoPanelIsConfigured) {
    // Blank sources count as none.
    api_config::setOverrideForTesting(QStringLiteral("dns_api_list"), QStringLiteral(" , "));
    usePanelAt(QStringLiteral("  "));
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());

    EXPECT_EQ(state.screen(), AppScreenState::error);
    // The screen is the same as for a server that does not answer; the key alone tells the two
    // cases apart.
    EXPECT_EQ(state.errorKey().value_or(QString()), QStringLiteral("app.no_panel_configured"));
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] no panel configured")).size(), 1);
    // No discovery ran: it had nothing to ask.
    EXPECT_TRUE(logLines(QStringLiteral("^\\[API\\]")).isEmpty());
    EXPECT_NE(state.statusKey()->value(), QStringLiteral("app.connecting_server"));
}

TEST_F(StartupTest, LocalInitRunsEngineStepsInOrderAndIgnoresTheirFailures) {
    // Both steps are told to fail before the start. The run still has to reach the end of the
    // local initialisation and go on from the failed sweep to the import.
    engine.step(QStringLiteral("stop(sweep)")).fail();
    engine.step(QStringLiteral("importCore")).fail();
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    runTask(EnginePreparation::ready());

    EXPECT_TRUE(state.localInitDone());
    const auto &c = engine.calls;
    // Position of the first call with this name. A step that was never called gives calls.size()
    // and fails as the left side of EXPECT_LT. importCore stands on the right side alone, so the
    // log line below is what proves that it ran.
    auto at = [&](const char *name) { return std::find(c.begin(), c.end(), QString::fromLatin1(name)) - c.begin(); };
    EXPECT_LT(at("logLastExitReport"), at("stop(sweep)"));
    EXPECT_LT(at("stop(sweep)"), at("importCore"));
    EXPECT_EQ(logLines(QStringLiteral("^sing-box binary pre-import failed: importCore failed$")).size(), 1);
    // initState() is not called here: the start-up run itself registers the state with the window.
    EXPECT_TRUE(platform::WindowController::instance().hasListener(&state));
}

TEST_F(StartupTest, FirstScreenDoesNotWaitForTheEnginePreparationButAConnectDoes) {
    engine.step(QStringLiteral("stop(sweep)")).hold();
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    EXPECT_NE(state.screen(), AppScreenState::loading);
    // The preparation starts once the screen is chosen, and a connect waits for it.
    waitUntil([&] { return engine.count(QStringLiteral("stop(sweep)")) == 1; });
    // The import comes after the sweep, so while the sweep is held it must not have begun.
    EXPECT_EQ(engine.count(QStringLiteral("importCore")), 0);

    // Shared so that the test can ask whether the wait is over without blocking on it, as a
    // connect would.
    auto ready = platform::share(EnginePreparation::ready());
    // Lets the work that is ready run first. Without this, "not settled" could just mean that
    // nothing had had its turn yet.
    SteppedClock::settle();
    EXPECT_FALSE(ready.isSettled());
    engine.step(QStringLiteral("stop(sweep)")).release();
    waitUntil([&] { return ready.isSettled(); });
    EXPECT_EQ(engine.count(QStringLiteral("importCore")), 1);
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] engine prepared: \\d+ ms$")).size(), 1);
}

TEST_F(StartupTest, TimingsListProxyOnlyWhenTheResetEndedBeforeTheOtherSteps) {
    struct Case {
        bool holdProxy;
        QString pattern;
    };
    // The proxy reset runs beside the other steps. If it is held, the timing line is written
    // without it; if it ends in time, the line lists window and proxy.
    const Case cases[] = {
        {true, QStringLiteral("^\\[Startup\\] local init: pre \\d+ ms, \\{window: \\d+\\}$")},
        {false, QStringLiteral("^\\[Startup\\] local init: pre \\d+ ms, \\{window: \\d+, proxy: \\d+\\}$")},
    };
    for (const auto &tc : cases) {
        // The lines of the case before would be counted too, and the wait at the end of the loop
        // would be over at once.
        LogBuffer::instance().clear();
        // Each case has its own engine, controller and state, declared in the order in which they
        // depend on each other, so that the state is destroyed first.
        FakeEngine e;
        if (tc.holdProxy) e.step(QStringLiteral("clearSystemProxy")).hold();
        ConnectionController c(e);
        StartupAppState state(c, e);
        runTask(state.bootstrap());
        EXPECT_EQ(logLines(tc.pattern).size(), 1) << tc.pattern.toStdString();
        // The reset must end inside the loop body: the engine, the controller and the state it
        // belongs to are gone after it.
        e.step(QStringLiteral("clearSystemProxy")).release();
        waitUntil([] { return !logLines(QStringLiteral("system proxy reset done: \\d+ ms$")).isEmpty(); });
    }
}

TEST_F(StartupTest, RetryDuringARunDoesNothing) {
    auto store = HeldCredentialStore::install();
    store->reads.hold();
    StartupAppState state(connection(), engine);
    auto first = platform::share(state.bootstrap());
    // Waits until the token read is the thing that holds up the run: the read has been asked for
    // and the local steps are through.
    waitUntil([&] { return store->reads.calls == 1 && state.localInitDone(); });
    EXPECT_TRUE(state.bootstrapping());
    // This returns while the read is still held, so the retry neither starts a run nor waits for
    // the one under way. The read count of 1 at the end confirms it.
    runTask(state.retryBootstrap());
    EXPECT_EQ(state.screen(), AppScreenState::loading);
    store->reads.release();
    // runTask() is given a coroutine, so a small one awaits the shared result. The Deferred is
    // passed by value and thus lives in the coroutine's own frame.
    runTask([](platform::Deferred<void> d) -> QCoro::Task<void> { co_await d; }(first));
    EXPECT_EQ(store->reads.calls, 1);
    EXPECT_EQ(state.screen(), AppScreenState::error);
}

TEST_F(StartupTest, UnexpectedFailureShowsErrorScreenAndRetryRunsAgain) {
    auto store = HeldCredentialStore::install();
    store->reads.fail = true;
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());

    EXPECT_EQ(state.screen(), AppScreenState::error);
    // An exception in the run has its own key, unlike a server that cannot be reached.
    EXPECT_EQ(state.errorKey().value_or(QString()), QStringLiteral("error_page.startup_failed"));
    EXPECT_FALSE(state.bootstrapping());
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] start-up failed: token read failed$")).size(), 1);

    store->reads.fail = false;
    runTask(state.retryBootstrap());
    // The second run reads the token again and gets past it this time, so it ends at the
    // unreachable server instead of the start-up failure.
    EXPECT_EQ(store->reads.calls, 2);
    EXPECT_EQ(state.errorKey().value_or(QString()), QStringLiteral("app.server_unreachable"));
}

TEST_F(StartupTest, TrayFailureAfterTheFirstFrameKeepsTheScreenAndTheNextCloseTriesAgain) {
    installHost();
    engine.step(QStringLiteral("setUpTray")).fail();
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    ASSERT_EQ(state.screen(), AppScreenState::error);
    state.firstScreenPainted();
    waitUntil([] { return !logLines(QStringLiteral("^\\[Startup\\] tray set-up failed: setUpTray failed$")).isEmpty(); });
    // The tray is set up after the screen is chosen; its failure goes to the log and must not
    // replace the error already shown.
    EXPECT_EQ(state.errorKey().value_or(QString()), QStringLiteral("app.server_unreachable"));

    engine.step(QStringLiteral("setUpTray")).fail(false);
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    // The dock icon is hidden after the tray set-up, so this call also tells that the second
    // attempt is over. The count below is then 2: the failed one and this one.
    waitUntil([&] { return std::count(hostCalls.begin(), hostCalls.end(), QStringLiteral("hideDock")) == 1; });
    EXPECT_EQ(engine.step(QStringLiteral("setUpTray")).calls, 2);
    // Set up once it worked: the next frame or close runs nothing again.
    state.firstScreenPainted();
    // Called directly and awaited, so that a third attempt would have happened by the time the
    // count is checked.
    runTask(state.setUpTray());
    EXPECT_EQ(engine.step(QStringLiteral("setUpTray")).calls, 2);
}

TEST_F(StartupTest, SilentLaunchOfASignedOutUserShowsTheWindowOnceTheScreenIsChosen) {
    installHost();
    // Set by hand in place of the detection, which this test does not run.
    LaunchAtLogin::launchedSilently = true;
    auto store = HeldCredentialStore::install();
    store->reads.hold();
    StartupAppState state(connection(), engine);
    auto run = platform::share(state.bootstrap());
    // The local steps are over here, the point by which a normal launch has already shown its
    // window. That makes the hidden window below a real check and not just an early look.
    waitUntil([&] { return store->reads.calls == 1 && state.localInitDone(); });
    EXPECT_FALSE(window->isVisible()) << "the window stays hidden during a login-item launch";
    store->reads.release();
    runTask([](platform::Deferred<void> d) -> QCoro::Task<void> { co_await d; }(run));
    // No frame comes while the window is hidden: the tray is set up at once.
    waitUntil([&] { return engine.step(QStringLiteral("setUpTray")).calls == 1; });

    // The flag is cleared as part of ending the silent launch, so it serves as the sign that the
    // window has been dealt with.
    waitUntil([] { return !LaunchAtLogin::launchedSilently; });
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] silent launch finished, state: error$")).size(), 1);
    // The user has to sign in, so the window comes up and the dock icon stays.
    EXPECT_TRUE(std::find(hostCalls.begin(), hostCalls.end(), QStringLiteral("hideDock")) == hostCalls.end());
}

TEST_F(StartupTest, WindowCloseHidesWindowAndDockAndKeepsRunning) {
    installHost();
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    ASSERT_TRUE(window->isVisible());

    // Closed before the first frame: the tray is set up before the dock icon goes.
    engine.step(QStringLiteral("setUpTray")).hold();
    QCloseEvent ev;
    // The event is delivered before sendEvent() returns, so the window must be hidden at once,
    // although the tray step behind it is still held.
    QCoreApplication::sendEvent(window.get(), &ev);
    EXPECT_FALSE(ev.isAccepted());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(engine.count(QStringLiteral("quit")), 0);
    waitUntil([&] { return engine.step(QStringLiteral("setUpTray")).calls == 1; });
    SteppedClock::settle();
    EXPECT_TRUE(hostCalls.empty()) << "the dock icon stays until the tray exists";
    engine.step(QStringLiteral("setUpTray")).release();
    // The emptiness check comes first because back() on an empty vector is undefined.
    waitUntil([&] { return !hostCalls.empty() && hostCalls.back() == QStringLiteral("hideDock"); });

    // Without a host answer the close still just hides the window.
    platform::MethodChannel::resetAllForTesting();
    window->show();
    QCloseEvent again;
    QCoreApplication::sendEvent(window.get(), &again);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(StartupTest, WithoutATrayTheCloseButtonQuitsThroughTheExitSequence) {
    // With no tray there would be no way back to a hidden window, so closing it has to end the
    // program.
    engine.trayShown = false;
    StartupAppState state(connection(), engine);
    state.initState();
    runTask(state.bootstrap());
    ASSERT_TRUE(window->isVisible());

    QCloseEvent ev;
    QCoreApplication::sendEvent(window.get(), &ev);
    EXPECT_FALSE(ev.isAccepted()) << "the exit sequence closes, not the event";
    waitUntil([&] { return engine.count(QStringLiteral("exited")) == 1; });
    // The clean-up ran before the application was let go: tray removed, engine shut down.
    const auto at = [&](const char *name) {
        // A step that never ran gives the position past the end, so a missing removeTray or
        // shutdownForExit fails the comparison below as well.
        return std::find(engine.calls.begin(), engine.calls.end(), QString::fromLatin1(name)) - engine.calls.begin();
    };
    EXPECT_LT(at("removeTray"), at("exited"));
    EXPECT_LT(at("shutdownForExit"), at("exited"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(engine.count(QStringLiteral("quit")), 1);
}

TEST_F(StartupTest, ExitRunsOnceWithinItsBudgetWhenTheEngineHangs) {
    engine.step(QStringLiteral("shutdownForExit")).hold(); // never released: the clean-up hangs
    StartupAppState state(connection(), engine);
    state.initState();
    window->show();

    // Two requests arrive before the first is answered. They must share one clean-up and both get
    // an answer.
    auto a = platform::share(platform::requestAppExit());
    auto b = platform::share(platform::requestAppExit());
    // Awaits both answers and counts those that say exit, so a result of 2 means that neither
    // request was refused or forgotten.
    auto both = [](platform::Deferred<platform::AppExitResponse> a,
                   platform::Deferred<platform::AppExitResponse> b) -> QCoro::Task<int> {
        int exits = 0;
        if (co_await a == platform::AppExitResponse::exit) ++exits;
        if (co_await b == platform::AppExitResponse::exit) ++exits;
        co_return exits;
    };
    Running<int> exits(both(a, b));
    const auto budget = platform::durations::exitBudget();
    // The clock may move only once the clean-up waits on its limit; time that passes earlier would
    // not count towards it.
    waitUntil([&] { return clock.isWaiting(budget, SteppedClock::Kind::limit); });
    // Checks the limit on both sides: one millisecond short of the budget the exit still waits,
    // and with that millisecond it goes on without the engine.
    clock.advance(budget - 1ms);
    EXPECT_FALSE(exits.over());
    clock.advance(1ms);
    EXPECT_EQ(exits.result(), 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(engine.step(QStringLiteral("removeTray")).calls, 1);
    EXPECT_EQ(engine.step(QStringLiteral("shutdownForExit")).calls, 1);

    // A later request waits for the same run, not a new one.
    runTask(state.cleanupAndExit());
    EXPECT_EQ(engine.step(QStringLiteral("shutdownForExit")).calls, 1);
}

TEST_F(StartupTest, ExitCleanupFailuresDoNotStopTheExit) {
    engine.step(QStringLiteral("removeTray")).fail();
    engine.step(QStringLiteral("shutdownForExit")).fail();
    StartupAppState state(connection(), engine);
    state.initState();
    EXPECT_EQ(runTask(platform::requestAppExit()), platform::AppExitResponse::exit);
    // The failed tray removal did not keep the engine from being asked to shut down.
    EXPECT_EQ(engine.step(QStringLiteral("shutdownForExit")).calls, 1);
}

TEST_F(StartupTest, ExitWhileTheTrayIsBeingSetUpRemovesItOnceItExists) {
    // Holds the tray half-way through its set-up, the moment at which the exit request comes in.
    engine.step(QStringLiteral("setUpTray")).hold();
    StartupAppState state(connection(), engine);
    state.initState();
    runTask(state.bootstrap());
    state.firstScreenPainted();
    ASSERT_EQ(engine.step(QStringLiteral("setUpTray")).calls, 1);

    auto exit = platform::share(platform::requestAppExit());
    EXPECT_EQ(engine.step(QStringLiteral("removeTray")).calls, 0) << "the removal waits for the item to exist";
    engine.step(QStringLiteral("setUpTray")).release();
    // The exit is answered after the release, so the removal below has had its turn: it was put
    // off, not dropped.
    EXPECT_EQ(runTask([](platform::Deferred<platform::AppExitResponse> d) -> QCoro::Task<platform::AppExitResponse> {
                  co_return co_await d;
              }(exit)),
              platform::AppExitResponse::exit);
    EXPECT_EQ(engine.step(QStringLiteral("removeTray")).calls, 1);
    // Nothing sets the tray up again once the exit has begun.
    state.firstScreenPainted();
    EXPECT_EQ(engine.step(QStringLiteral("setUpTray")).calls, 1);
}

TEST_F(StartupTest, SessionExpiryStopsCoreEvenWhenProxyResetFailsAndShowsOnlySignIn) {
    platform::Navigator nav(window.get());
    window->resize(400, 647);
    window->show();
    ToastRecorder toasts(window.get());
    StartupAppState state(connection(), engine);
    // The expiry handling replaces the pages of this navigator, so it has to be known before the
    // signal comes.
    state.setNavigator(&nav);
    state.initState();
    nav.setHome(new DashboardScreen());
    nav.push(new QWidget());
    const EngineState *engineState = &EngineState::instance();
    // The dashboard set as home brings these listeners. The counts of 1 are the base line: without
    // them the zeros at the end would prove nothing.
    ASSERT_EQ(listenerCount(engineState, &EngineState::systemProxyChanged), 1);
    ASSERT_EQ(listenerCount(engineState, &EngineState::coreRestarted), 1);

    engine.step(QStringLiteral("clearSystemProxy")).fail();
    ASSERT_EQ(listenerCount(&PanelSession::instance(), &PanelSession::expired), 1);
    emit PanelSession::instance().expired();
    // A core runs again when the recheck comes (the first stop has ended the fake's).
    engine.running = true;

    // The warning shows right after the sign-in page replaced the stack.
    waitUntil([&] {
        // Both conditions are asked together, because the page is replaced first and the toast
        // follows.
        return qobject_cast<LoginScreen *>(nav.top()) &&
               toasts.wasShown(ToastKind::warning, translate(QStringLiteral("offline.session_expired")));
    });

    // The core is looked at again a moment later.
    clock.pass(platform::durations::sessionExpiryRecheck());
    waitUntil([&] { return engine.count(QStringLiteral("isRunning")) == 1; });
    // The first stop belongs to the expiry itself. The second one follows because the recheck
    // found a core running.
    waitUntil([&] { return engine.count(QStringLiteral("stop")) == 2; });
    // The failed reset did not skip the stop: it came right after it.
    ASSERT_GE(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[0], QStringLiteral("clearSystemProxy"));
    EXPECT_EQ(engine.calls[1], QStringLiteral("stop"));
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] session expired, back to login$")).size(), 1);

    ASSERT_EQ(nav.depth(), 1);
    EXPECT_NE(qobject_cast<LoginScreen *>(nav.top()), nullptr);
    // bootstrap() was never called, so the state is still at its first value; the sign-in page was
    // reached through the navigator.
    EXPECT_EQ(state.screen(), AppScreenState::loading) << "the root's own screen is not changed";

    // The removed pages are destroyed by a deferred delete. Without flushing it their listeners
    // would still be counted.
    flushDeletes();
    EXPECT_EQ(listenerCount(engineState, &EngineState::systemProxyChanged), 0) << "the listeners go with the home view";
    EXPECT_EQ(listenerCount(engineState, &EngineState::coreRestarted), 0);
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::tunToggleRequested), 0);
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::nodeSwitched), 0);
}

TEST_F(StartupTest, SessionExpiryLeavesTheCoreWhenItIsNotRunning) {
    platform::Navigator nav(window.get());
    StartupAppState state(connection(), engine);
    state.setNavigator(&nav);
    state.initState();
    engine.running = false;
    runStartup(state.handleSessionExpired());
    // The stop of the expiry is made without asking first. The recheck then asks once, hears that
    // no core runs and adds no second stop.
    EXPECT_EQ(engine.count(QStringLiteral("stop")), 1);
    EXPECT_EQ(engine.count(QStringLiteral("isRunning")), 1);
}

// Puts the system credential store over a scripted backend, so that a test decides when the
// keyring answers a read or finishes a write. The base set-up runs first, so what is set here has
// the last word.
class KeyringStartupTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        backend = std::make_shared<ScriptedSecretBackend>();
        platform::CredentialStore::setInstance(std::make_shared<platform::SystemCredentialStore>(
            backend, env.path() + QStringLiteral("/credentials.enc"), localFormatCredentialFile()));
        // A known API base: the sign-in screen needs no discovery.
        usePanelAt(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
        PanelSession::instance().setApiBase(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    }
    // Shared with the store: the test keeps its own pointer to steer the backend and to look at
    // what was written.
    std::shared_ptr<ScriptedSecretBackend> backend;
};

TEST_F(KeyringStartupTest, AKeyringThatNeverAnswersStillLeadsToTheFirstScreen) {
    backend->mode = ScriptedSecretBackend::Mode::silent;
    StartupAppState state(connection(), engine);
    // Spawned, not run to its end: the run hangs on the silent keyring until the test lets the
    // read limit pass.
    platform::spawn(state.bootstrap(), QStringLiteral("start-up"));
    clock.pass(platform::durations::credentialReadTimeout(), SteppedClock::Kind::limit);
    waitUntil([&] { return !state.bootstrapping(); });
    // The timeout is treated like a missing token, so the user gets the sign-in page and no error
    // screen.
    EXPECT_EQ(state.screen(), AppScreenState::unauth) << "an unreadable store is a signed-out start";
}

TEST_F(KeyringStartupTest, ATokenSavedInThePreferencesMovesIntoTheStoreAfterTheFirstScreen) {
    prefs::authToken.set(QStringLiteral("legacy"));
    // A write is counted when it begins but does not finish until this gate is resolved, which
    // lets the test look at the state in between.
    backend->writeGate = platform::Deferred<void>();  // a keyring that takes its time
    StartupAppState state(connection(), engine);
    platform::spawn(state.bootstrap(), QStringLiteral("start-up"));
    waitUntil([&] { return !state.bootstrapping(); });
    // The old token in the preferences is enough to be signed in; the start does not depend on the
    // move.
    EXPECT_EQ(state.screen(), AppScreenState::auth);
    EXPECT_EQ(backend->writes, 0) << "the token moves after the first frame";
    state.firstScreenPainted();
    waitUntil([&] { return backend->writes == 1; });
    // The old copy has to stay while the write is pending. If it went earlier, a write that fails
    // or is cut short would lose the token.
    EXPECT_TRUE(prefs::authToken.exists());

    backend->writeGate->resolve();
    waitUntil([] { return !prefs::authToken.exists(); });
    // The token arrives under the same key that it had in the preferences.
    EXPECT_EQ(backend->items.value(prefs::authToken.key()), QStringLiteral("legacy"));
}

TEST_F(StartupTest, DisposeStopsListeningToTheSessionAndTheWindow) {
    StartupAppState state(connection(), engine);
    state.initState();
    runTask(state.bootstrap());
    // Shows that the listener was there, so that the zero after dispose() means it was removed.
    ASSERT_EQ(listenerCount(&PanelSession::instance(), &PanelSession::expired), 1);
    state.dispose();
    EXPECT_EQ(listenerCount(&PanelSession::instance(), &PanelSession::expired), 0);
    EXPECT_FALSE(platform::WindowController::instance().hasListener(&state));
    EXPECT_FALSE(state.mounted());
    // Taken after dispose() and compared again after the retry: an unchanged count means that no
    // further run was made.
    const auto runs = logLines(QStringLiteral("^\\[Startup\\] signed out")).size();
    runTask(state.retryBootstrap()); // does nothing once disposed
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] signed out")).size(), runs);
}

TEST_F(StartupTest, SessionExpiryClosesEverySheetOverTheSignedInPages) {
    platform::Navigator nav(window.get());
    auto *page = new QWidget();
    nav.setHome(page);
    StartupAppState state(connection(), engine);
    state.setNavigator(&nav);
    engine.running = false;
    // One sheet opened for the page, one for the whole window.
    std::optional<nlohmann::json> overPage;
    std::optional<nlohmann::json> overWindow;
    // The optional tells two things apart: it stays empty while the sheet is open and holds a JSON
    // null once the sheet was closed without a result. It is written through a reference, so the
    // variables must outlive the coroutines.
    auto open = [](QWidget *context, std::optional<nlohmann::json> &result) -> QCoro::Task<void> {
        result = co_await platform::showSheet(context, new QWidget());
    };
    platform::spawn(open(page, overPage));
    platform::spawn(open(window.get(), overWindow));
    // Both sheets must be open before the expiry, or the empty list afterwards would say nothing.
    ASSERT_EQ(platform::Sheet::openSheets().size(), 2);

    runStartup(state.handleSessionExpired());
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty());
    // Closing the sheets must also resume the code that waits on them. The ASSERT guards the
    // dereferences that follow.
    ASSERT_TRUE(overPage.has_value() && overWindow.has_value());
    EXPECT_TRUE(overPage->is_null());
    EXPECT_TRUE(overWindow->is_null());
    EXPECT_NE(qobject_cast<LoginScreen *>(nav.top()), nullptr);
}

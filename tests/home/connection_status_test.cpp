// What the home state says of the connection against a scripted engine: connected only
// while traffic goes through the core, a failed start shown with its reason and a
// retry, a core that ends on its own started again once, the helper offer answered
// before the enhanced-mode switch takes its turn, and the tray told of a stopped core.

#include "scripted_engine.h"

#include "services/tray_service.h"

#include "platform/localization.h"

namespace {

using Status = HomePageState::ConnectionStatus;

// The statuses the state went through, one per change that altered it.
class StatusLog {
public:
    explicit StatusLog(HomePageState *state) {
        QObject::connect(state, &HomePageState::changed, state, [this, state] {
            if (seen.empty() || seen.back() != state->connection().connectionStatus()) seen.push_back(state->connection().connectionStatus());
        });
    }
    bool contains(Status s) const { return std::find(seen.begin(), seen.end(), s) != seen.end(); }
    std::vector<Status> seen;
};

} // namespace

TEST_F(ScriptedHomeTest, ConnectedOnlyWhileTheSystemProxyOrEnhancedModeSendsTrafficThroughTheCore) {
    platform::Preferences::setBool("daemon_prompt_declined", true);
    openHome();
    waitConnected();
    drainChain();
    EXPECT_EQ(state->connection().connectionStatus(), Status::notProtected) << "a running core with both switches off";

    runTask(state->connection().toggleHttpProxy());
    EXPECT_EQ(state->connection().connectionStatus(), Status::connected);
    runTask(state->connection().toggleHttpProxy());
    EXPECT_EQ(state->connection().connectionStatus(), Status::notProtected);
    runTask(state->connection().toggleTunMode());
    ASSERT_TRUE(runningCore().tun);
    EXPECT_EQ(state->connection().connectionStatus(), Status::connected) << "enhanced mode alone protects";
}

TEST_F(ScriptedHomeTest, AFailedStartIsShownWithItsReasonAndTheRetryStartsAgain) {
    const QString corePlace = QStringLiteral("/opt/qelm/assets/core/sing-box");
    struct Case {
        const char *name;
        std::exception_ptr failure;
        QString shown;
    };
    const Case cases[] = {
        {"missing core", std::make_exception_ptr(SingboxCoreMissingError(QStringLiteral("no core"), corePlace)),
         translate(QStringLiteral("home.core_missing"), {corePlace})},
        {"core refused", std::make_exception_ptr(SingboxError(QStringLiteral("The proxy core failed to start: bad port"))),
         QStringLiteral("The proxy core failed to start: bad port")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetEngine();
        engine.step("connect").error = c.failure;
        engine.step("connect").times = 1;
        // The log listens before the page starts, so a start that fails at once is seen too.
        state = std::make_unique<HomePageState>(connection());
        StatusLog statuses(state.get());
        state->initState();
        runUntil([&] { return state->connection().startError().has_value(); });
        EXPECT_EQ(*state->connection().startError(), c.shown);
        EXPECT_EQ(state->connection().connectionStatus(), Status::failed);
        EXPECT_FALSE(state->connection().starting());
        EXPECT_TRUE(statuses.contains(Status::connecting)) << "the start was shown while it ran";

        runTask(state->connection().retryConnection());
        drainChain();
        EXPECT_EQ(engine.count("connect"), 2);
        EXPECT_TRUE(state->connection().coreRunning());
        EXPECT_FALSE(state->connection().startError().has_value());
        EXPECT_EQ(state->connection().connectionStatus(), Status::notProtected);
        state->dispose();
        state.reset();
        engine.running = false;
    }
}

TEST_F(ScriptedHomeTest, ACoreThatEndsUnaskedIsStartedAgainOnceAndASecondEndWithinAMinuteWaitsForTheUser) {
    openHome();
    waitConnected();
    drainChain();
    runTask(state->connection().toggleHttpProxy());
    ASSERT_TRUE(EngineState::instance().systemProxyOn());
    std::vector<bool> proxy;
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, state.get(), [&proxy](bool on) { proxy.push_back(on); });
    StatusLog statuses(state.get());
    const size_t phasesBefore = phases.size();
    auto coreEnds = [&] {
        engine.running = false;
        runEngine(SingboxService::coreExitedOnItsOwn(9, true, QStringLiteral("FATAL[0003] router: password=hunter22 rejected")));
        drainChain();
    };
    // (An end is taken in when it is reported, before anything is awaited.)
    const auto window = platform::durations::coreExitWindow();

    const auto firstEndAt = clock.now();
    coreEnds();
    EXPECT_TRUE(logged("[SingboxService] core exited unexpectedly: signal 9, last output:"));
    EXPECT_TRUE(logged("FATAL[0003] router: password=*** rejected"));
    EXPECT_FALSE(logged("hunter22"));
    EXPECT_TRUE(hasToast(ToastKind::error, tr("home.core_exited")));
    EXPECT_TRUE(statuses.contains(Status::notConnected)) << "shown stopped until the new start";
    EXPECT_TRUE(leftRunningSince(phasesBefore)) << "the tray and the settings read the phase";
    // Started again on the same list, and the proxy, taken off the dead port at once, is back.
    EXPECT_EQ(engine.callsOf("connect"), QStringList({"connect tun=0 reuse=0", "connect tun=0 reuse=0"}));
    EXPECT_EQ(proxy, std::vector<bool>({false, true}));
    EXPECT_EQ(state->connection().connectionStatus(), Status::connected);

    // Again within the minute (on its last millisecond): it stays stopped, the proxy off.
    clock.advance(firstEndAt + window - 1ms - clock.now());
    coreEnds();
    EXPECT_EQ(engine.count("connect"), 2);
    EXPECT_FALSE(state->connection().coreRunning());
    EXPECT_TRUE(state->connection().startsHalted());
    EXPECT_EQ(state->connection().connectionStatus(), Status::failed);
    EXPECT_EQ(state->connection().startError(), tr("home.core_exited_again"));
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    // A refresh is no answer of the user's.
    runTask(state->connection().fetchSubscribe());
    drainChain();
    EXPECT_EQ(engine.count("connect"), 2);

    // The user retries: connected as before.
    runTask(state->connection().retryConnection());
    EXPECT_EQ(engine.count("connect"), 3);
    EXPECT_EQ(state->connection().connectionStatus(), Status::connected);
    EXPECT_TRUE(EngineState::instance().systemProxyOn());

    // An end a minute after the last one is started again.
    const auto thirdEndAt = clock.now();
    coreEnds();
    ASSERT_EQ(engine.count("connect"), 4);
    clock.advance(thirdEndAt + window - clock.now());
    coreEnds();
    EXPECT_EQ(engine.count("connect"), 5);
    EXPECT_TRUE(state->connection().coreRunning());
}

TEST_F(ScriptedHomeTest, ATrayRequestShowsTheWindowAndTheOpenOfferHoldsUpNothing) {
    openHome();
    QStringList steps;
    platform::Deferred<bool> answer;
    state->showWindow = [&steps]() -> QCoro::Task<void> {
        steps << "showWindow";
        co_return;
    };
    state->installServicePrompt = [&steps, answer]() -> QCoro::Task<bool> {
        steps << "offer";
        co_return co_await answer;
    };
    waitConnected();
    drainChain();

    emit TrayService::events().tunToggleRequested(true);
    runUntil([&] { return steps.size() == 2; });
    EXPECT_EQ(steps, QStringList({"showWindow", "offer"}));
    EXPECT_FALSE(state->connection().tunMode()) << "the tile waits for the answer";
    EXPECT_FALSE(state->connection().tunToggling());

    // While the offer is open a changed list is applied, and a second request is ignored.
    json changed = servers();
    changed[1]["host"] = "203.0.113.77";
    setServers(changed);
    runTask(state->connection().fetchSubscribe());
    drainChain();
    EXPECT_EQ(engine.count("reload"), 1);
    emit TrayService::events().tunToggleRequested(true);
    EXPECT_EQ(steps.count("offer"), 1);

    // Declined: the switch goes on without the helper.
    answer.resolve(false);
    runUntil([&] { return runningCore().tun && !state->connection().tunToggling(); });
    EXPECT_EQ(platform::Preferences::getBool("daemon_prompt_declined"), true);
    EXPECT_EQ(engine.count("setTunPermission"), 1);
}

TEST_F(ScriptedHomeTest, ThePollingThatFindsTheCoreStoppedTellsTheTray) {
    openHome();
    waitPublished();
    ASSERT_EQ(TrayService::_trayState()["coreRunning"], true);
    engine.running = false;
    engine.groupAnswers = false;
    emit EngineState::instance().coreRestarted();
    runUntil([&] { return !state->connection().coreRunning(); });
    EXPECT_EQ(TrayService::_trayState()["coreRunning"], false);
}

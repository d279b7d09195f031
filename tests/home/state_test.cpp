// The home page's state against a scripted engine: node applications (start, reload,
// adoption), selector polling with the saved node and mode, the latency fill, the two
// mode switches, offline mode, and the signals it listens to.

#include "scripted_engine.h"

#include "services/app_logger.h"
#include "services/offline_cache.h"
#include "services/singbox/admin_rights.h"
#include "services/singbox/singbox_errors.h"
#include "services/tray_service.h"
#include "support/listeners.h"

#include "platform/command_runner.h"
#include "platform/localization.h"

#include <QDir>

#include <sys/resource.h>

TEST_F(ScriptedHomeTest, RefreshWithTheSameNodesReorderedAndReRatedReloadsNothing) {
    openHome();
    waitConnected();
    const QString fp = *state->connection().appliedFingerprint();
    const int port = runningCore().mixedPort;
    EXPECT_EQ(state->connection().nodeRates().value("JP 02"), "1.5x");

    json reordered = servers(2.0, 0.5);
    std::swap(reordered[0], reordered[1]);
    setServers(reordered);
    runTask(state->connection().fetchSubscribe());
    drainChain();

    EXPECT_EQ(engine.count("connect"), 1);
    EXPECT_EQ(engine.count("reload"), 0);
    EXPECT_EQ(state->connection().appliedFingerprint(), fp);
    EXPECT_EQ(runningCore().mixedPort, port);
    // The new records are kept (their rates are the new ones).
    ASSERT_EQ(state->connection().nodes().size(), 2u);
    EXPECT_EQ(state->connection().nodes()[0].value("name", ""), "JP 02");
    EXPECT_EQ(NodeTags::nodeRateLabels(state->connection().nodes()).value("JP 02"), "0.5x");
    EXPECT_EQ(state->connection().nodeRates().value("JP 02"), "0.5x");
}

TEST_F(ScriptedHomeTest, ARunningCoreIsAdoptedOnlyWhenItRunsTheSameList) {
    // A first page starts the core, then goes (as on sign-out); the core keeps running.
    openHome();
    waitConnected();
    state->dispose();
    state.reset();
    ASSERT_EQ(engine.count("connect"), 1);

    // A new page meets the running core with the same list: adopted, no reload.
    openHome();
    waitConnected();
    drainChain();
    EXPECT_EQ(engine.count("connect"), 1);
    EXPECT_EQ(engine.count("reload"), 0);
    state->dispose();
    state.reset();

    // Another account's list: the running core is given it by one reload.
    json other = servers();
    other[0]["host"] = "198.51.100.7";
    setServers(other);
    openHome();
    runUntil([&] { return engine.count("reload") == 1 && state->connection().appliedFingerprint(); });
    drainChain();
    EXPECT_EQ(engine.count("connect"), 1);
    ASSERT_TRUE(engine.lastNodes.has_value());
    EXPECT_EQ(NodeTags::nodesFingerprint(*engine.lastNodes), *state->connection().appliedFingerprint());
}

TEST_F(ScriptedHomeTest, ASlowControlApiIsPolledUntilItAnswersAndTheSavedNodeAndModeComeBack) {
    platform::Preferences::setString("selected_node", "JP 02");
    platform::Preferences::setString("clash_mode", "global");
    // The control API fails until the core is ready.
    engine.groupAnswers = false;
    openHome();
    waitConnected();
    runUntil([&] { return engine.count("groupInfo") >= 5; });
    EXPECT_TRUE(state->connection().allNodes().isEmpty());
    EXPECT_TRUE(logged("[SelectorInfo] attempt 0: group info is null"));
    EXPECT_TRUE(logged("[SelectorInfo] attempt 3: group info is null"));

    engine.groupAnswers = true;
    engine.delays = {{"JP 02", 120}, {"HK 01", 80}};
    waitPublished();
    EXPECT_EQ(state->connection().currentNode(), QStringLiteral("JP 02"));
    EXPECT_TRUE(logged("[SelectorInfo] restored saved node: JP 02 (120ms)"));
    EXPECT_TRUE(logged("[SelectorInfo] restored saved clash mode: global"));
    EXPECT_EQ(platform::Preferences::getString("selected_node"), QStringLiteral("JP 02"));
    const QStringList switches = engine.callsOf("switchNode:");
    ASSERT_FALSE(switches.isEmpty());
    EXPECT_EQ(switches.back(), "switchNode:JP 02");
    const QStringList modes = engine.callsOf("setRoutingMode:");
    ASSERT_FALSE(modes.isEmpty());
    EXPECT_EQ(modes.back(), "setRoutingMode:global");
    EXPECT_FALSE(logged("[SelectorInfo] max retries reached (15), abort polling"));
}

TEST_F(ScriptedHomeTest, ASavedNodeWithoutAnAnswerFallsBackToTheAutomaticGroup) {
    platform::Preferences::setString("selected_node", "JP 02");
    engine.delays = {{"HK 01", 80}};
    openHome();
    waitPublished();
    EXPECT_EQ(state->connection().currentNode(), singbox_tags::kAuto);
    EXPECT_FALSE(platform::Preferences::getString("selected_node").has_value());
    EXPECT_TRUE(logged("[SelectorInfo] saved node \"JP 02\" unreachable, fallback to auto"));
    EXPECT_EQ(engine.callsOf("switchNode:"), QStringList({"switchNode:JP 02", "switchNode:" + singbox_tags::kAuto}));
}

TEST_F(ScriptedHomeTest, ASavedNodeThatIsGoneOrAlreadyChosenIsNotSwitched) {
    struct Case {
        const char *saved;
        bool staysSaved;
    };
    for (const Case &c : {Case{"US 09", true}, Case{"HK 01", true}}) {
        SCOPED_TRACE(c.saved);
        resetEngine();
        engine.now = QStringLiteral("HK 01");
        // Delays come from the core's history: any delay test is the saved node's.
        engine.cached = {{"HK 01", 50}};
        platform::Preferences::setString("selected_node", c.saved);
        openHome();
        waitPublished();
        EXPECT_EQ(platform::Preferences::getString("selected_node").has_value(), c.staysSaved);
        EXPECT_TRUE(engine.callsOf("switchNode:").isEmpty());
        EXPECT_TRUE(engine.callsOf("measureLatency:" + QString::fromLatin1(c.saved)).isEmpty()) << "no delay test";
        EXPECT_EQ(state->connection().currentNode(), QStringLiteral("HK 01")) << "the selector's own member is shown";
        state->dispose();
        state.reset();
    }
}

TEST_F(ScriptedHomeTest, CachedLatenciesFillTheMapAndLiveTestsFollowWithoutCache) {
    engine.cached = {{"HK 01", 95}};
    openHome();
    waitPublished();
    runUntil([&] { return !state->connection().latencyLoading() && !state->connection().nodeLatency().empty(); });
    EXPECT_EQ(state->connection().nodeLatency().at("HK 01"), 95);
    EXPECT_FALSE(state->connection().nodeLatency().at("JP 02").has_value());
    EXPECT_EQ(engine.count("measureLatency:"), 0);
    ASSERT_FALSE(trayStates.empty());
    EXPECT_EQ(trayStates.back().nodeLatency, (std::map<QString, int>{{"HK 01", 95}})) << "the tray lists measured delays";

    // Without cached delays every member is measured live.
    engine.cached.clear();
    engine.delays = {{"JP 02", 140}};
    emit EngineState::instance().coreRestarted();
    runUntil([&] { return engine.count("measureLatency:") == 3 && !state->connection().latencyLoading(); });
    EXPECT_EQ(state->connection().nodeLatency().at("JP 02"), 140);
    EXPECT_FALSE(state->connection().nodeLatency().at("HK 01").has_value());
}

TEST_F(ScriptedHomeTest, ALiveFillOfManyNodesKeepsABoundedNumberOfTestsUnderWay) {
    json many = json::array();
    for (int i = 0; i < 60; ++i)
        many.push_back({{"type", "shadowsocks"}, {"name", "N" + std::to_string(i)}, {"host", "203.0.113.10"},
                        {"port", 8000 + i}, {"cipher", "aes-256-gcm"}});
    setServers(many);
    engine.measureTime = 20ms;
    for (int i = 0; i < 60; ++i) engine.delays[QStringLiteral("N%1").arg(i)] = 100 + i;
    openHome();
    waitPublished();
    runUntil([&] { return engine.count("measureLatency:") == 61 && !state->connection().latencyLoading(); });
    EXPECT_LE(engine.mostMeasuring, ConnectionController::kLatencyTestsInFlight);
    EXPECT_GT(engine.mostMeasuring, 1);
    EXPECT_EQ(state->connection().nodeLatency().at("N59"), 159);
}

TEST_F(ScriptedHomeTest, TheLatencyMarkEndsWhenItsPollingEndsWithoutPublishing) {
    // No cached delays and slow live tests: the fill stays in its live pass.
    engine.measureTime = 60s;
    openHome();
    waitPublished();
    runUntil([&] { return state->connection().latencyLoading(); });
    // The core goes away and a newer polling starts (as after a restart); it ends
    // without publishing.
    engine.running = false;
    engine.groupAnswers = false;
    emit EngineState::instance().coreRestarted();
    runUntil([&] { return !state->connection().coreRunning(); });
    runUntil([&] { return !state->connection().latencyLoading(); });
}

TEST_F(ScriptedHomeTest, TheDelayedRuleSetUpdateIsAskedOnlyWhileItsPageLives) {
    const auto delay = platform::durations::ruleSetRefreshDelay();
    openHome();
    waitPublished();
    runUntil([&] { return engine.count("updateRuleSets:") == 1; });

    // A page that goes away (a sign-out) before the delay has passed asks nothing later.
    state->dispose();
    state.reset();
    engine.running = false;
    engine.calls.clear();
    openHome();
    runUntil([&] { return engine.count("connect") == 1 && engine.count("groupInfo:") > 0; }); // a new start is over
    ASSERT_EQ(engine.count("updateRuleSets:"), 0);
    state->dispose();
    state.reset();
    clock.advance(delay);
    EXPECT_EQ(engine.count("updateRuleSets:"), 0);
}

TEST_F(ScriptedHomeTest, TheSystemProxyToggleDrivesNetworksetupAndTheRecordedState) {
    scriptTool("networksetup.-listallnetworkservices.stdout", "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n");
    openHome();
    waitSettled();
    const QString port = QString::number(runningCore().mixedPort);

    runTask(state->connection().toggleHttpProxy());
    EXPECT_TRUE(state->connection().httpProxyEnabled());
    EXPECT_TRUE(EngineState::instance().systemProxyOn());
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t" + port));
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setsocksfirewallproxy\tWi-Fi\t127.0.0.1\t" + port));
    ASSERT_FALSE(trayStates.empty());
    EXPECT_TRUE(TrayService::_trayState()["httpProxyEnabled"].get<bool>());

    runTask(state->connection().toggleHttpProxy());
    EXPECT_FALSE(state->connection().httpProxyEnabled());
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setwebproxystate\tWi-Fi\toff"));
    EXPECT_FALSE(TrayService::_trayState()["httpProxyEnabled"].get<bool>());

    // The tile shows the wanted mode at once; a failed switch flips it back without a
    // word and without telling the tray.
    scriptTool("networksetup.-setwebproxy.exit", "4");
    const size_t trayBefore = trayStates.size();
    auto toggle = state->connection().toggleHttpProxy();
    EXPECT_TRUE(state->connection().httpProxyEnabled());
    runTask(std::move(toggle));
    EXPECT_FALSE(state->connection().httpProxyEnabled());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(trayStates.size(), trayBefore);
}

TEST_F(ScriptedHomeTest, TheEnginesProxyStateIsShownWhoeverChangedIt) {
    openHome();
    waitConnected();
    int redraws = 0;
    QObject::connect(state.get(), &HomePageState::changed, state.get(), [&redraws] { ++redraws; });
    // The tray switched it: the engine announces it and the page shows it.
    EngineState::instance().setSystemProxyOn(true);
    EXPECT_TRUE(state->connection().httpProxyEnabled());
    EXPECT_GE(redraws, 1);
}

TEST_F(ScriptedHomeTest, ACancelledAdministratorPromptLeavesTheOldModeWithTheToast) {
    platform::Preferences::setBool("daemon_prompt_declined", true);
    int offers = 0;
    openHome();
    state->installServicePrompt = [&offers]() -> QCoro::Task<bool> {
        ++offers;
        co_return true;
    };
    waitConnected();
    runTask(state->connection().toggleHttpProxy());
    ASSERT_TRUE(state->connection().httpProxyEnabled());
    engine.fail("setTunPermission", platform::PlatformException(QStringLiteral("AUTH_FAILED"), QStringLiteral("用户取消了授权")));
    const int port = runningCore().mixedPort;

    runTask(state->connection().toggleTunMode());
    EXPECT_EQ(offers, 0);
    EXPECT_FALSE(runningCore().tun);
    EXPECT_FALSE(state->connection().tunMode());
    EXPECT_FALSE(state->connection().tunToggling());
    EXPECT_TRUE(state->connection().coreRunning());
    EXPECT_TRUE(state->connection().httpProxyEnabled());
    EXPECT_EQ(engine.count("stop"), 0);
    EXPECT_EQ(engine.count("connect"), 1);
    EXPECT_EQ(runningCore().mixedPort, port);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(hasToast(ToastKind::error, tr("home.admin_required")));
}

TEST_F(ScriptedHomeTest, WhenNothingCanAskForAdministratorRightsEnhancedModeSaysWhyOnce) {
    platform::Localization::instance().setLocale(QStringLiteral("zh_CN"));
    int offers = 0;
    openHome();
    state->installServicePrompt = [&offers]() -> QCoro::Task<bool> {
        ++offers;
        co_return true;
    };
    waitConnected();
    drainChain();
    const auto oneToast = [this](const char *key) {
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].second, translate(QLatin1String(key)));
        EXPECT_FALSE(state->connection().tunMode());
        EXPECT_FALSE(state->connection().tunToggling());
        EXPECT_TRUE(state->connection().coreRunning());
        EXPECT_EQ(engine.count("stop"), 0);
        toasts.clear();
    };

    // No pkexec, or no polkit service known before asking: no offer of a helper that
    // could not be installed, one message at once.
    for (const auto &[problem, key] : {std::pair{platform::AdminPromptProblem::toolMissing, "singbox.admin_no_pkexec"},
                                       std::pair{platform::AdminPromptProblem::noAuthority, "singbox.admin_no_polkit"}}) {
        engine.promptProblem = problem;
        runTask(state->connection().toggleTunMode());
        EXPECT_EQ(offers, 0);
        EXPECT_EQ(engine.count("setTunPermission"), 0);
        oneToast(key);
    }
    EXPECT_TRUE(translate("singbox.admin_no_pkexec").contains(QStringLiteral("增强模式")));

    // A polkit service found missing only by the prompt: the install offered and taken
    // cannot ask; its cause is the one message, and the switch does not try again
    // without the helper.
    engine.promptProblem = platform::AdminPromptProblem::none;
    engine.fail("installHelper", AdminRightsUnavailableError(platform::AdminPromptProblem::noAuthority), 1);
    runTask(state->connection().toggleTunMode());
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(engine.count("setTunPermission"), 0);
    oneToast("singbox.admin_no_polkit");

    // The offer declined before: the host's answer names the cause, not "switch failed".
    platform::Preferences::setBool("daemon_prompt_declined", true);
    engine.fail("setTunPermission", AdminRightsUnavailableError(platform::AdminPromptProblem::noAuthority), 1);
    runTask(state->connection().toggleTunMode());
    EXPECT_EQ(engine.count("setTunPermission"), 1);
    oneToast("singbox.admin_no_polkit");
}

TEST_F(ScriptedHomeTest, TheEnhancedModeSwitchTakesItsTurnOnTheNodeChain) {
    platform::Preferences::setBool("daemon_prompt_declined", true);
    openHome();
    waitConnected();
    drainChain();
    const int port = runningCore().mixedPort;
    runTask(state->connection().toggleHttpProxy());
    engine.calls.clear();

    // The switch and a refresh with a changed list, started together.
    auto toggle = state->connection().toggleTunMode();
    EXPECT_TRUE(state->connection().tunMode()); // the tile shows the new mode at once
    EXPECT_FALSE(runningCore().tun);
    json changed = servers();
    changed[1]["host"] = "203.0.113.77";
    setServers(changed);
    auto fetch = state->connection().fetchSubscribe();
    runTask(std::move(toggle));
    runTask(std::move(fetch));
    drainChain();

    // The proxy taken down, stop and start of the switch first, the proxy back, then the
    // refresh's reload of the new core in the new mode.
    const QStringList expected = {"setTunPermission", "clearSystemProxy", "stop", "connect tun=1 reuse=1",
                                  "setSystemProxy", "reload tun=1", "setSystemProxy"};
    QStringList order = engine.lifecycle().filter(QRegularExpression("^(setTun|clearSystem|stop|connect|setSystem|reload)"));
    EXPECT_EQ(order, expected) << order.join(",").toStdString();
    EXPECT_TRUE(runningCore().tun);
    EXPECT_TRUE(state->connection().coreRunning());
    EXPECT_FALSE(state->connection().tunToggling());
    EXPECT_TRUE(state->connection().httpProxyEnabled());
    EXPECT_EQ(runningCore().mixedPort, port);
    EXPECT_TRUE(toasts.empty()) << (toasts.empty() ? std::string() : toasts[0].second.toStdString());

    // A tray request while a switch runs is ignored; switching off removes the rights.
    auto off = state->connection().toggleTunMode();
    emit TrayService::events().tunToggleRequested(true);
    runTask(std::move(off));
    EXPECT_FALSE(runningCore().tun);
    runUntil([&] { return engine.count("clearTunPermission") == 1; });
    EXPECT_EQ(engine.count("stop"), 2);
}

TEST_F(ScriptedHomeTest, AFailedRestartInTheNewModeRestoresTheOldOne) {
    platform::Preferences::setBool("daemon_prompt_declined", true);
    openHome();
    waitConnected();
    drainChain();
    runTask(state->connection().toggleHttpProxy());
    engine.calls.clear();
    // The start in enhanced mode fails once; the old mode comes back on the same ports.
    engine.fail("connect", SingboxError(QStringLiteral("sing-box 启动失败: exit 1")), 1);
    runTask(state->connection().toggleTunMode());
    EXPECT_EQ(engine.callsOf("connect"), QStringList({"connect tun=1 reuse=1", "connect tun=0 reuse=1"}));
    EXPECT_FALSE(runningCore().tun);
    EXPECT_TRUE(state->connection().coreRunning());
    EXPECT_TRUE(state->connection().httpProxyEnabled()) << "the system proxy is put back";
    // The host's own words are not shown: a summary in the user's language, the core's
    // detail after it; the failure is logged with its cause.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].second, tr("home.tun_start_failed") + ": exit 1");
    EXPECT_TRUE(logged("[Home] enhanced mode switch to true failed: Exception: sing-box 启动失败: exit 1"));

    // Both starts fail: the core is shown stopped and the system proxy is cleared.
    engine.fail("connect", std::runtime_error("no core"));
    runTask(state->connection().toggleTunMode());
    EXPECT_FALSE(state->connection().coreRunning());
    EXPECT_FALSE(state->connection().httpProxyEnabled());
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_TRUE(logged("[Home] restore previous mode failed: "));
    EXPECT_TRUE(hasToast(ToastKind::error, tr("home.toggle_failed")));
}

TEST_F(ScriptedHomeTest, APageThatOpensWithoutACoreClearsTheSystemProxy) {
    // Left pointing at this application by a run that ended without clearing it.
    runTask(platform::CommandRunner::run("networksetup", {"-setwebproxy", "Wi-Fi", "127.0.0.1", "12450"}));
    setSubscription({{"plan_id", nullptr}});
    openHome();
    runUntil([&] { return toolCalls().contains("networksetup\t-setautoproxystate\tWi-Fi\toff"); });
    runUntil([&] { return state->connection().subscribe().has_value(); });
    drainChain();
    // Without a plan nothing starts.
    EXPECT_EQ(engine.count("connect"), 0);
    EXPECT_FALSE(state->connection().coreRunning());
}

// A subscription past the node cap is refused with the reason, shown once, and the
// working node list stays with its running core.
TEST_F(ScriptedHomeTest, ANodeListPastTheCapIsRefusedAndTheWorkingListStays) {
    openHome();
    waitConnected();
    drainChain();
    const QString fp = *state->connection().appliedFingerprint();
    setServers(json::array());
    const QString link = QStringLiteral("ss://YWVzLTI1Ni1nY206c3MtcGFzcw@s.example:8388#S\n");
    panel.on("GET", "/sub", Answer::text(link.repeated(TooManyNodesError::kMaxNodes + 1).toStdString(), 200,
                                         "application/octet-stream"));
    toasts.clear();
    runTask(state->connection().refreshByUser());
    drainChain();
    EXPECT_EQ(toasts, (std::vector<std::pair<ToastKind, QString>>{{ToastKind::error, TooManyNodesError::userText()}}));
    EXPECT_TRUE(TooManyNodesError::userText().contains(QStringLiteral("50000"))) << TooManyNodesError::userText().toStdString();
    EXPECT_EQ(state->connection().nodes().size(), 2u);
    EXPECT_EQ(state->connection().appliedFingerprint(), fp);
    EXPECT_EQ(engine.count("connect"), 1);
    EXPECT_EQ(engine.count("reload"), 0);
}

TEST_F(ScriptedHomeTest, AnUnreachablePanelOnTheFirstFetchWorksFromThePreloadedSnapshot) {
    std::vector<json> cached;
    for (const auto &n : sampleNodes()) cached.push_back(json(n));
    const json sub = {{"plan_id", 1}, {"token", "t"}, {"subscribe_url", panel.url() + "/sub"},
                      {"expired_at", QDateTime::currentSecsSinceEpoch() + 86400}};
    runTask(OfflineCache::save(cached, sub));
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "bad gateway"}}, 502));
    openHome();
    waitConnected();
    runUntil([&] { return PanelSession::instance().offline(); });
    EXPECT_TRUE(logged("[Home] preloaded 2 cached nodes from "));
    EXPECT_TRUE(logged("[Home] server unreachable, switching to offline mode (cache from "));
    EXPECT_TRUE(state->connection().offlineCachedAt().has_value());
    EXPECT_EQ(state->connection().offlineCachedAt(), state->connection().snapshotCachedAt());
    EXPECT_FALSE(state->connection().error().has_value());
    EXPECT_EQ(engine.count("connect"), 1);
    PanelSession::instance().setOffline(false);
}

TEST_F(ScriptedHomeTest, AnExpiredSnapshotIsNotAppliedAndTheFailureIsShown) {
    std::vector<json> cached;
    for (const auto &n : sampleNodes()) cached.push_back(json(n));
    const json sub = {{"plan_id", 1}, {"expired_at", QDateTime::currentSecsSinceEpoch() - 60}};
    runTask(OfflineCache::save(cached, sub));
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "bad gateway"}}, 502));
    openHome();
    runUntil([&] { return state->connection().error().has_value(); });
    drainChain();
    EXPECT_FALSE(PanelSession::instance().offline());
    EXPECT_EQ(engine.count("connect"), 0);
    EXPECT_FALSE(state->connection().subscribe().has_value());
}

TEST_F(ScriptedHomeTest, SkippingTheHelperOfferIsRememberedAndTheSwitchGoesOn) {
    int offers = 0;
    openHome();
    state->installServicePrompt = [&offers]() -> QCoro::Task<bool> {
        ++offers;
        co_return false;
    };
    waitConnected();
    drainChain();
    runTask(state->connection().toggleTunMode());
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(platform::Preferences::getBool("daemon_prompt_declined"), true);
    EXPECT_EQ(engine.count("setTunPermission"), 1);
    EXPECT_TRUE(runningCore().tun);
    EXPECT_TRUE(state->connection().coreRunning());
    // Declined once: no offer the next time.
    runTask(state->connection().toggleTunMode());
    runTask(state->connection().toggleTunMode());
    EXPECT_EQ(offers, 1);
}

TEST_F(ScriptedHomeTest, ARestartOfTheCoreElsewherePollsTheSelectorAgain) {
    openHome();
    waitPublished();
    const int polls = engine.count("groupInfo");
    emit EngineState::instance().coreRestarted();
    EXPECT_TRUE(state->connection().coreRunning());
    runUntil([&] { return engine.count("groupInfo") > polls; });

    // Gone pages hear nothing.
    state->dispose();
    EXPECT_EQ(listenerCount(&EngineState::instance(), &EngineState::coreRestarted), 0);
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::tunToggleRequested), 0);
}

namespace {

// Lowers the process's limit of open files for a while.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_cur);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FileLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

int openFiles() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

} // namespace

TEST_F(ScriptedHomeTest, ALatencyFillOfAThousandNodesStaysWithinAFewOpenFiles) {
    // Real control API calls to a loopback stand-in; the core itself is scripted.
    const int count = 1000;
    json servers = json::array();
    json tags = json::array();
    for (int i = 0; i < count; ++i) {
        servers.push_back({{"type", "shadowsocks"}, {"name", "N" + std::to_string(i)}, {"host", "203.0.113.10"},
                           {"port", 10000 + i}, {"cipher", "aes-256-gcm"}});
        tags.push_back("N" + std::to_string(i));
    }
    setServers(servers);
    FakePanel api;
    api.on("GET", "/group/" + singbox_tags::kSelector.toStdString(), Answer::json({{"now", "N0"}, {"all", tags}}));
    api.setDefault(Answer::json({{"delay", 42}})); // no history: every node is measured live
    engine.controlAddress = QStringLiteral("127.0.0.1:%1").arg(api.port());
    engine.real += {QStringLiteral("groupInfo"), QStringLiteral("groupNow"), QStringLiteral("cachedLatency"),
                    QStringLiteral("measureLatency")};

    const FileLimit limit(rlim_t(openFiles() + 96));
    openHome();
    waitPublished();
    runUntil([&] { return api.count("GET", "/proxies/N999/delay") == 1 && !state->connection().latencyLoading(); });
    int answered = 0;
    for (const auto &[tag, delay] : state->connection().nodeLatency()) answered += delay == 42;
    EXPECT_EQ(answered, count);
    api.stop();
}

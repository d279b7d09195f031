// The home page's connection against the fake panel and the fake core: one start after
// sign-in, no reload for the same list, one reload for a changed list, adoption of a
// running core, selector polling with the saved node and mode, the latency fill, and the
// two mode switches.

#include "home_fixture.h"

#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "services/app_logger.h"
#include "services/offline_cache.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_tags.h"
#include "services/tray_service.h"

#include "platform/command_runner.h"
#include "platform/localization.h"

namespace {

QString tr(const char *key) { return translate(QString::fromLatin1(key)); }

SingboxService::Json nodesOf(const HomePageState &s) {
    SingboxService::Json list = SingboxService::Json::array();
    for (const auto &n : s.nodes()) list.push_back(SingboxService::Json(n));
    return list;
}

} // namespace

TEST_F(HomeTest, SigningInStartsOneCoreAndPublishesTheSelector) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "tok-1"}}));
    LoginScreenState login;
    std::unique_ptr<DashboardScreen> dashboard;
    QObject::connect(&login, &LoginScreenState::signedIn, &login, [&] { dashboard = std::make_unique<DashboardScreen>(); });
    login.setEmail(QStringLiteral("user@example.com"));
    login.setPassword(QStringLiteral("pw"));
    runTask(login.handleLogin());
    ASSERT_TRUE(dashboard);
    HomePageState *home = dashboard->homeState();
    ASSERT_NE(home, nullptr);

    ASSERT_TRUE(waitUntil([&] { return home->coreRunning() && !home->allNodes().isEmpty(); }, 20s));
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(host->callsOf("reloadConfig").empty());
    // The panel saw the token; the subscription and its nodes are shown.
    const auto subs = panel.requests("GET", "/api/v1/user/getSubscribe");
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(subs[0].header("Authorization"), "tok-1");
    ASSERT_TRUE(home->subscribe().has_value());
    EXPECT_FALSE(home->loading());
    EXPECT_EQ(home->nodes().size(), 2u);
    EXPECT_EQ(platform::Preferences::getStringList("cached_node_tags"), QStringList({"HK 01", "JP 02"}));
    EXPECT_TRUE(home->allNodes().contains("HK 01"));
    EXPECT_TRUE(home->allNodes().contains(singbox_tags::kAuto));
    // The tray heard of the running core.
    ASSERT_FALSE(trayStates.empty());
    EXPECT_TRUE(trayStates.back().coreRunning);

    // The dashboard's home page holds the tray and restart callbacks while it exists.
    EXPECT_TRUE(bool(TrayService::onNodeSwitched));
    TrayService::onNodeSwitched(QStringLiteral("JP 02"));
    EXPECT_EQ(home->currentNode(), QStringLiteral("JP 02"));
    EXPECT_FALSE(platform::Preferences::getString("selected_node").has_value());
    dashboard.reset();
    EXPECT_FALSE(bool(TrayService::onNodeSwitched));
    EXPECT_FALSE(bool(SingboxService::onCoreRestarted));
    // The core keeps running.
    EXPECT_TRUE(runTask(SingboxService::isRunning()));
}

TEST_F(HomeTest, RefreshWithTheSameNodesReorderedAndReRatedReloadsNothing) {
    openHome();
    waitConnected();
    const QString fp = *state->appliedFingerprint();
    const int port = SingboxService::inboundPort;

    json reordered = servers(2.0, 0.5);
    std::swap(reordered[0], reordered[1]);
    setServers(reordered);
    runTask(state->_fetchSubscribe());
    drainChain();

    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(host->callsOf("reloadConfig").empty());
    EXPECT_EQ(state->appliedFingerprint(), fp);
    EXPECT_EQ(SingboxService::inboundPort, port);
    // The new records are kept (their rates are the new ones).
    ASSERT_EQ(state->nodes().size(), 2u);
    EXPECT_EQ(state->nodes()[0].value("name", ""), "JP 02");
    EXPECT_EQ(SingboxConfigBuilder::nodeRateLabels(nodesOf(*state)).value("JP 02"), "0.5x");
}

TEST_F(HomeTest, AChangedNodeGivesExactlyOneReloadOnTheSamePort) {
    openHome();
    waitConnected();
    const QString fp = *state->appliedFingerprint();
    const int port = SingboxService::inboundPort;
    const QString control = SingboxService::clashApiAddress;

    json changed = servers();
    changed[1]["host"] = "203.0.113.99";
    setServers(changed);
    runTask(state->_fetchSubscribe());
    drainChain();

    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(SingboxService::inboundPort, port);
    EXPECT_EQ(SingboxService::clashApiAddress, control);
    ASSERT_TRUE(state->appliedFingerprint().has_value());
    EXPECT_NE(*state->appliedFingerprint(), fp);
    EXPECT_TRUE(state->coreRunning());

    // The same changed list again: nothing more.
    runTask(state->_fetchSubscribe());
    drainChain();
    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
}

TEST_F(HomeTest, ARunningCoreIsAdoptedOnlyWhenItRunsTheSameList) {
    // A first page starts the core, then goes (as on sign-out); the core keeps running.
    openHome();
    waitConnected();
    state->dispose();
    state.reset();
    ASSERT_EQ(starts(), 1u);

    // A new page meets the running core with the same list: adopted, no reload.
    openHome();
    waitConnected();
    drainChain();
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(host->callsOf("reloadConfig").empty());
    state->dispose();
    state.reset();

    // Another account's list: the running core is given it by one reload.
    json other = servers();
    other[0]["host"] = "198.51.100.7";
    setServers(other);
    openHome();
    ASSERT_TRUE(waitUntil([&] { return host->callsOf("reloadConfig").size() == 1u && state->appliedFingerprint(); }, 20s));
    drainChain();
    EXPECT_EQ(starts(), 1u);
    ASSERT_TRUE(SingboxService::lastNodes.has_value());
    EXPECT_EQ(SingboxConfigBuilder::nodesFingerprint(*SingboxService::lastNodes), *state->appliedFingerprint());
}

TEST_F(HomeTest, ASlowControlApiIsPolledUntilItAnswersAndTheSavedNodeAndModeComeBack) {
    platform::Preferences::setString("selected_node", "JP 02");
    platform::Preferences::setString("clash_mode", "global");
    // The control API fails until the core re-reads its behaviour.
    writeBehaviour({{"api_status", {{"GET /group", 503}}}});
    openHome();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return coreRequests("GET", "/group").size() >= 5; }, 20s));
    EXPECT_TRUE(state->allNodes().isEmpty());
    EXPECT_TRUE(logged("[SelectorInfo] attempt 0: group info is null"));
    EXPECT_TRUE(logged("[SelectorInfo] attempt 3: group info is null"));

    writeBehaviour({{"delays", {{"JP 02", 120}, {"HK 01", 80}}}});
    runTask(SingboxService::reloadRunningCore(*SingboxService::lastNodes, false));
    waitPublished();
    EXPECT_EQ(state->currentNode(), QStringLiteral("JP 02"));
    EXPECT_TRUE(logged("[SelectorInfo] restored saved node: JP 02 (120ms)"));
    EXPECT_TRUE(logged("[SelectorInfo] restored saved clash mode: global"));
    EXPECT_EQ(platform::Preferences::getString("selected_node"), QStringLiteral("JP 02"));
    const auto puts = coreRequests("PUT", "/proxies/");
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(json::parse(puts.back().value("body", "{}")), json({{"name", "JP 02"}}));
    const auto patches = coreRequests("PATCH", "/configs");
    ASSERT_FALSE(patches.empty());
    EXPECT_EQ(json::parse(patches.back().value("body", "{}")), json({{"mode", "global"}}));
    EXPECT_FALSE(logged("[SelectorInfo] max retries reached (15), abort polling"));
}

TEST_F(HomeTest, ASavedNodeWithoutAnAnswerFallsBackToTheAutomaticGroup) {
    platform::Preferences::setString("selected_node", "JP 02");
    writeBehaviour({{"delays", {{"HK 01", 80}}}});
    openHome();
    waitPublished();
    EXPECT_EQ(state->currentNode(), singbox_tags::kAuto);
    EXPECT_FALSE(platform::Preferences::getString("selected_node").has_value());
    EXPECT_TRUE(logged("[SelectorInfo] saved node \"JP 02\" unreachable, fallback to auto"));
    const auto puts = coreRequests("PUT", "/proxies/");
    ASSERT_GE(puts.size(), 2u);
    EXPECT_EQ(json::parse(puts[puts.size() - 2].value("body", "{}")), json({{"name", "JP 02"}}));
    EXPECT_EQ(json::parse(puts.back().value("body", "{}")), json({{"name", singbox_tags::kAuto.toStdString()}}));
}

TEST_F(HomeTest, ASavedNodeThatIsGoneStaysSavedAndNothingIsSwitched) {
    platform::Preferences::setString("selected_node", "US 09");
    openHome();
    waitPublished();
    EXPECT_EQ(platform::Preferences::getString("selected_node"), QStringLiteral("US 09"));
    EXPECT_TRUE(coreRequests("PUT", "/proxies/").empty());
    EXPECT_NE(state->currentNode(), QStringLiteral("US 09"));
}

TEST_F(HomeTest, CachedLatenciesFillTheMapAndLiveTestsFollowWithoutCache) {
    writeBehaviour({{"history", {{"HK 01", json::array({{{"delay", 95}}})}}}});
    openHome();
    waitPublished();
    ASSERT_TRUE(waitUntil([&] { return !state->latencyLoading() && !state->nodeLatency().empty(); }, 20s));
    EXPECT_EQ(state->nodeLatency().at("HK 01"), 95);
    EXPECT_FALSE(state->nodeLatency().at("JP 02").has_value());
}

TEST_F(HomeTest, TheLatencyMarkEndsWhenItsPollingEndsWithoutPublishing) {
    // No cached delays and slow live tests: the fill stays in its live pass.
    writeBehaviour({{"api_latency_ms", {{"GET /proxies/HK", 4000}}}});
    openHome();
    waitPublished();
    ASSERT_TRUE(waitUntil([&] { return state->latencyLoading(); }, 20s));
    // The core goes away and a newer polling starts; it ends without publishing.
    runTask(host->core.stopSingbox());
    platform::spawn(state->_fetchSelectorInfo());
    ASSERT_TRUE(waitUntil([&] { return !state->coreRunning(); }, 20s));
    EXPECT_TRUE(waitUntil([&] { return !state->latencyLoading(); }, 20s));
}

TEST_F(HomeTest, TheSystemProxyToggleDrivesNetworksetupAndTheRecordedState) {
    SingboxService::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n");
    openHome();
    waitConnected();
    const QString port = QString::number(SingboxService::inboundPort);

    runTask(state->_toggleHttpProxy());
    EXPECT_TRUE(state->httpProxyEnabled());
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t" + port));
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setsocksfirewallproxy\tWi-Fi\t127.0.0.1\t" + port));
    ASSERT_FALSE(trayStates.empty());
    EXPECT_TRUE(trayStates.back().httpProxyEnabled);

    runTask(state->_toggleHttpProxy());
    EXPECT_FALSE(state->httpProxyEnabled());
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setwebproxystate\tWi-Fi\toff"));
    EXPECT_FALSE(trayStates.back().httpProxyEnabled);

    // A failed switch flips the tile back without a word and without telling the tray.
    scriptTool("networksetup.-setwebproxy.exit", "4");
    const size_t trayBefore = trayStates.size();
    runTask(state->_toggleHttpProxy());
    EXPECT_FALSE(state->httpProxyEnabled());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(trayStates.size(), trayBefore);
}

TEST_F(HomeTest, ACancelledAdministratorPromptLeavesTheOldModeWithTheToast) {
    SingboxService::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    platform::Preferences::setBool("daemon_prompt_declined", true);
    int offers = 0;
    openHome();
    state->installServicePrompt = [&offers]() -> QCoro::Task<bool> {
        ++offers;
        co_return true;
    };
    waitConnected();
    runTask(state->_toggleHttpProxy());
    ASSERT_TRUE(state->httpProxyEnabled());
    host->overrides["setTunPermission"] = [](const platform::MethodCall &, const platform::MethodResult &result) {
        result.error(QStringLiteral("AUTH_FAILED"), QStringLiteral("用户取消了授权"), nullptr);
    };
    const int port = SingboxService::inboundPort;

    runTask(state->_toggleTunMode());
    EXPECT_EQ(offers, 0);
    EXPECT_FALSE(SingboxService::tunMode);
    EXPECT_FALSE(state->tunToggling());
    EXPECT_TRUE(state->coreRunning());
    EXPECT_TRUE(state->httpProxyEnabled());
    EXPECT_TRUE(host->callsOf("stop").empty());
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(SingboxService::inboundPort, port);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(hasToast(ToastKind::error, tr("home.admin_required")));
}

TEST_F(HomeTest, TheEnhancedModeSwitchTakesItsTurnOnTheNodeChain) {
    SingboxService::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    platform::Preferences::setBool("daemon_prompt_declined", true);
    openHome();
    waitConnected();
    drainChain();
    const int port = SingboxService::inboundPort;
    runTask(state->_toggleHttpProxy());
    host->calls.clear();
    QFile::remove(toolsLogPath());

    // The switch and a refresh with a changed list, started together.
    auto toggle = state->_toggleTunMode();
    EXPECT_TRUE(SingboxService::tunMode); // the tile shows the new mode at once
    json changed = servers();
    changed[1]["host"] = "203.0.113.77";
    setServers(changed);
    auto fetch = state->_fetchSubscribe();
    runTask(std::move(toggle));
    runTask(std::move(fetch));
    drainChain();

    // Stop and start of the switch first, then the refresh's reload of the new core.
    QStringList order;
    for (const auto &c : host->calls)
        if (c.method == "stop" || c.method == "start" || c.method == "reloadConfig") order << c.method;
    EXPECT_EQ(order, QStringList({"stop", "start", "reloadConfig"})) << order.join(",").toStdString();
    EXPECT_EQ(host->callsOf("setTunPermission").size(), 1u);
    EXPECT_TRUE(SingboxService::tunMode);
    EXPECT_TRUE(state->coreRunning());
    EXPECT_FALSE(state->tunToggling());
    EXPECT_EQ(SingboxService::inboundPort, port);
    // The system proxy was cleared before the stop and set again after the start.
    const QStringList tools = toolCalls();
    const int cleared = tools.indexOf("networksetup\t-setwebproxystate\tWi-Fi\toff");
    const int set = tools.lastIndexOf("networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t" + QString::number(port));
    EXPECT_GE(cleared, 0);
    EXPECT_GT(set, cleared);
    EXPECT_TRUE(toasts.empty()) << (toasts.empty() ? std::string() : toasts[0].second.toStdString());

    // A tray request while a switch runs is ignored; switching off removes the rights.
    auto off = state->_toggleTunMode();
    TrayService::onTunToggle(true);
    runTask(std::move(off));
    EXPECT_FALSE(SingboxService::tunMode);
    EXPECT_TRUE(waitUntil([&] { return host->callsOf("clearTunPermission").size() == 1u; }));
    EXPECT_EQ(host->callsOf("stop").size(), 2u);
}

TEST_F(HomeTest, APageThatOpensWithoutACoreClearsTheSystemProxy) {
    SingboxService::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    // Left pointing at this application by a run that ended without clearing it.
    runTask(platform::CommandRunner::run("networksetup", {"-setwebproxy", "Wi-Fi", "127.0.0.1", "12450"}));
    setSubscription({{"plan_id", nullptr}});
    openHome();
    EXPECT_TRUE(waitUntil([&] { return toolCalls().contains("networksetup\t-setautoproxystate\tWi-Fi\toff"); }));
    EXPECT_TRUE(waitUntil([&] { return state->subscribe().has_value(); }));
    drainChain();
    // Without a plan nothing starts.
    EXPECT_TRUE(host->callsOf("start").empty());
    EXPECT_FALSE(state->coreRunning());
}

TEST_F(HomeTest, AnUnreachablePanelOnTheFirstFetchWorksFromThePreloadedSnapshot) {
    std::vector<json> cached;
    for (const auto &n : sampleNodes()) cached.push_back(json(n));
    const json sub = {{"plan_id", 1}, {"token", "t"}, {"subscribe_url", panel.url() + "/sub"},
                      {"expired_at", QDateTime::currentSecsSinceEpoch() + 86400}};
    runTask(OfflineCache::save(cached, sub));
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "bad gateway"}}, 502));
    openHome();
    waitConnected();
    ASSERT_TRUE(waitUntil([&] { return offlineMode; }, 20s));
    EXPECT_TRUE(logged("[Home] preloaded 2 cached nodes from "));
    EXPECT_TRUE(logged("[Home] server unreachable, switching to offline mode (cache from "));
    EXPECT_TRUE(state->offlineCachedAt().has_value());
    EXPECT_EQ(state->offlineCachedAt(), state->snapshotCachedAt());
    EXPECT_FALSE(state->error().has_value());
    EXPECT_EQ(starts(), 1u);
    offlineMode = false;
}

TEST_F(HomeTest, AnExpiredSnapshotIsNotAppliedAndTheFailureIsShown) {
    std::vector<json> cached;
    for (const auto &n : sampleNodes()) cached.push_back(json(n));
    const json sub = {{"plan_id", 1}, {"expired_at", QDateTime::currentSecsSinceEpoch() - 60}};
    runTask(OfflineCache::save(cached, sub));
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "bad gateway"}}, 502));
    openHome();
    ASSERT_TRUE(waitUntil([&] { return state->error().has_value(); }, 20s));
    drainChain();
    EXPECT_FALSE(offlineMode);
    EXPECT_TRUE(host->callsOf("start").empty());
    EXPECT_FALSE(state->subscribe().has_value());
}

TEST_F(HomeTest, SkippingTheHelperOfferIsRememberedAndTheSwitchGoesOn) {
    int offers = 0;
    openHome();
    state->installServicePrompt = [&offers]() -> QCoro::Task<bool> {
        ++offers;
        co_return false;
    };
    waitConnected();
    drainChain();
    runTask(state->_toggleTunMode());
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(platform::Preferences::getBool("daemon_prompt_declined"), true);
    EXPECT_EQ(host->callsOf("setTunPermission").size(), 1u);
    EXPECT_TRUE(SingboxService::tunMode);
    EXPECT_TRUE(state->coreRunning());
    // Declined once: no offer the next time.
    runTask(state->_toggleTunMode());
    runTask(state->_toggleTunMode());
    EXPECT_EQ(offers, 1);
}

// The home page's connection end to end, against the fake panel and the fake core run
// by the host's core child process: one start after sign-in with the selector
// published and the tray told, one reload on the same ports for a changed list.

#include "home_fixture.h"

#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "services/singbox/singbox_tags.h"
#include "services/tray_service.h"
#include "support/listeners.h"

TEST_F(CoreHomeTest, SigningInStartsOneCoreAndPublishesTheSelector) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "tok-1"}}));
    TrayService::resetForTesting();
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
    // The tray bridge heard of the running core.
    EXPECT_TRUE(waitUntil([] { return TrayService::_coreRunning; }));

    // The dashboard's home page hears the tray while it exists, and only then.
    emit TrayService::events().nodeSwitched(QStringLiteral("JP 02"));
    EXPECT_EQ(home->currentNode(), QStringLiteral("JP 02"));
    EXPECT_FALSE(platform::Preferences::getString("selected_node").has_value());
    dashboard.reset();
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::nodeSwitched), 0);
    EXPECT_EQ(listenerCount(&EngineState::instance(), &EngineState::coreRestarted), 0);
    // The core keeps running.
    EXPECT_TRUE(runTask(SingboxService::isRunning()));
}

TEST_F(CoreHomeTest, AChangedNodeGivesExactlyOneReloadOnTheSamePort) {
    openHome();
    waitConnected();
    const QString fp = *state->appliedFingerprint();
    const int port = runningCore().mixedPort;
    const QString control = runningCore().controlAddress;

    json changed = servers();
    changed[1]["host"] = "203.0.113.99";
    setServers(changed);
    runTask(state->fetchSubscribe());
    drainChain();

    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(runningCore().mixedPort, port);
    EXPECT_EQ(runningCore().controlAddress, control);
    ASSERT_TRUE(state->appliedFingerprint().has_value());
    EXPECT_NE(*state->appliedFingerprint(), fp);
    EXPECT_TRUE(state->coreRunning());

    // The same changed list again: nothing more.
    runTask(state->fetchSubscribe());
    drainChain();
    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
}

// The home page's connection end to end, against the fake panel and the fake core run
// by the host's core child process: one start after sign-in with the selector
// published and the tray told, one reload on the same ports for a changed list, a core
// killed under the page, and no core at all.

#include "home_fixture.h"

#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/home/home_page.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_tags.h"
#include "services/tray_service.h"
#include "support/listeners.h"

#include <QLabel>
#include <QPushButton>

#include <csignal>

TEST_F(CoreHomeTest, SigningInStartsOneCoreAndPublishesTheSelector) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "tok-1"}}));
    TrayService::resetForTesting();
    LoginScreenState login;
    std::unique_ptr<DashboardScreen> dashboard;
    QObject::connect(&login, &LoginScreenState::signedIn, &login, [&] { dashboard = std::make_unique<DashboardScreen>(); });
    login.setEmail(QStringLiteral("user@example.com"));
    login.setPassword(QStringLiteral("pw"));
    runHome(login.handleLogin());
    ASSERT_TRUE(dashboard);
    HomePageState *home = dashboard->homeState();
    ASSERT_NE(home, nullptr);

    runUntil([&] { return home->connection().coreRunning() && !home->connection().allNodes().isEmpty(); });
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(host->callsOf("reloadConfig").empty());
    // The panel saw the token; the subscription and its nodes are shown.
    const auto subs = panel.requests("GET", "/api/v1/user/getSubscribe");
    ASSERT_FALSE(subs.empty());
    EXPECT_EQ(subs[0].header("Authorization"), "tok-1");
    ASSERT_TRUE(home->connection().subscribe().has_value());
    EXPECT_FALSE(home->connection().loading());
    EXPECT_EQ(home->connection().nodes().size(), 2u);
    EXPECT_EQ(platform::Preferences::getStringList("cached_node_tags"), QStringList({"HK 01", "JP 02"}));
    EXPECT_TRUE(home->connection().allNodes().contains("HK 01"));
    EXPECT_TRUE(home->connection().allNodes().contains(singbox_tags::kAuto));
    // The tray bridge heard of the running core.
    runUntil([] { return TrayService::_trayState()["coreRunning"] == true; });

    // The dashboard's home page hears the tray while it exists, and only then.
    emit TrayService::events().nodeSwitched(QStringLiteral("JP 02"));
    EXPECT_EQ(home->connection().currentNode(), QStringLiteral("JP 02"));
    EXPECT_FALSE(platform::Preferences::getString("selected_node").has_value());
    dashboard.reset();
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::nodeSwitched), 0);
    EXPECT_EQ(listenerCount(&EngineState::instance(), &EngineState::coreRestarted), 0);
    // The core keeps running.
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));
}

TEST_F(CoreHomeTest, AChangedNodeGivesExactlyOneReloadOnTheSamePort) {
    openHome();
    waitConnected();
    const QString fp = *state->connection().appliedFingerprint();
    const int port = runningCore().mixedPort;
    const QString control = runningCore().controlAddress;

    json changed = servers();
    changed[1]["host"] = "203.0.113.99";
    setServers(changed);
    runHome(state->connection().fetchSubscribe());
    drainChain();

    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(runningCore().mixedPort, port);
    EXPECT_EQ(runningCore().controlAddress, control);
    ASSERT_TRUE(state->connection().appliedFingerprint().has_value());
    EXPECT_NE(*state->connection().appliedFingerprint(), fp);
    EXPECT_TRUE(state->connection().coreRunning());

    // The same changed list again: nothing more.
    runHome(state->connection().fetchSubscribe());
    drainChain();
    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
}

TEST_F(CoreHomeTest, ACoreKilledWhileConnectedIsCleanedUpLoggedAndStartedAgainOnce) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    // The user's uuid is the nodes' password: it must not reach the log.
    const std::string uuid = "0b8c7e1a-1111-2222-3333-444455556666";
    writeBehaviour({{"stderr", json::array({"WARN[0001] inbound/mixed[mixed-in]: connection reset",
                                            "ERROR[0002] outbound/shadowsocks[HK 01]: authentication failed for " + uuid})}});
    openHome();
    waitConnected();
    runHome(state->connection().toggleHttpProxy());
    const QString firstPort = QString::number(runningCore().mixedPort);
    bool shownStopped = false;
    QObject::connect(state.get(), &HomePageState::changed, state.get(), [&] { shownStopped = shownStopped || !state->connection().coreRunning(); });

    ::kill(pid_t(host->core.childPid()), SIGKILL);
    runUntil([&] { return logged("[SingboxService] core exited unexpectedly: signal 9"); });
    EXPECT_TRUE(logged("authentication failed for ***"));
    EXPECT_FALSE(logged(QString::fromStdString(uuid)));
    // The proxy leaves the dead port before it is set on the new core's. (The proxy flag
    // alone says nothing here: it stays on until the clear has ended; the proxy changes
    // run one after another, so once the new set is seen the flag is the new one's.)
    const auto setAgainAfterClear = [&] {
        const QStringList calls = toolCalls();
        const qsizetype firstSet = calls.indexOf("networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t" + firstPort);
        const qsizetype cleared = calls.indexOf("networksetup\t-setwebproxystate\tWi-Fi\toff", firstSet);
        const QString secondSet = "networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t" + QString::number(runningCore().mixedPort);
        return firstSet >= 0 && cleared > firstSet && calls.indexOf(secondSet, cleared) > cleared;
    };
    runUntil([&] {
        return starts() == 2 && state->connection().coreRunning() && setAgainAfterClear() && EngineState::instance().systemProxyOn();
    });
    EXPECT_TRUE(shownStopped);
    EXPECT_TRUE(hasToast(ToastKind::error, translate(QStringLiteral("home.core_exited"))));
    // The same node list as before.
    ASSERT_TRUE(SingboxService::lastNodes.has_value());
    EXPECT_EQ(NodeTags::nodesFingerprint(*SingboxService::lastNodes), *state->connection().appliedFingerprint());

    // Killed again within the minute: stopped, the proxy off, until the user acts.
    ::kill(pid_t(host->core.childPid()), SIGKILL);
    runUntil([&] { return state->connection().startsHalted(); });
    runUntil([&] { return !EngineState::instance().systemProxyOn(); });
    drainChain();
    EXPECT_EQ(starts(), 2u);
    EXPECT_FALSE(runEngine(SingboxService::isRunning()));
    EXPECT_TRUE(hasToast(ToastKind::error, translate(QStringLiteral("home.core_exited_again"))));

    runHome(state->connection().retryConnection());
    EXPECT_TRUE(state->connection().coreRunning());
    EXPECT_EQ(starts(), 3u);
    EXPECT_TRUE(EngineState::instance().systemProxyOn());

    // A stop that was asked for is no news.
    const int reports = logCount(QStringLiteral("core exited unexpectedly"));
    runEngine(SingboxService::stop());
    // The host took the core's end in before the stop returned; a report would be posted.
    SteppedClock::settle();
    EXPECT_EQ(logCount(QStringLiteral("core exited unexpectedly")), reports);
}

TEST_F(HomeTest, WithoutACoreTheCardSaysWhereToPutOneAndItsRetryStartsIt) {
    // No core among the assets: the engine cannot start one.
    HomePage page(connection(), {});
    page.resize(440, 780);
    page.show();
    HomePageState *home = page.state();
    auto *note = page.findChild<QLabel *>(QStringLiteral("connectionNote"));
    auto *retry = page.findChild<QPushButton *>(QStringLiteral("connectionRetry"));
    ASSERT_TRUE(note && retry);
    const QString place = assetsPath() + QStringLiteral("/core/sing-box");
    runUntil([&] { return note->isVisible() && note->text().contains(place); });
    EXPECT_EQ(home->connection().connectionStatus(), HomePageState::ConnectionStatus::failed);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(home->connection().starting());

    // The core put where the card says.
    installAssetCore();
    retry->click();
    runUntil([&] { return home->connection().coreRunning(); });
    runUntil([&] { return !retry->isVisible(); });
}

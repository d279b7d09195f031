// App's tray bridge and the host's tray item together over "ruvane/tray", the main
// window's tray, and the host's quit requests reaching App's exit request.
#include "main_window.h"
#include "native_tray_manager.h"
#include "quit_requests.h"

#include "support/engine_support.h"
#include "support/fake_engine.h"
#include "support/test_env.h"

#include "platform/app_lifecycle.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/window_controller.h"
#include "services/singbox/singbox_service.h"
#include "services/traffic_monitor.h"
#include "services/tray_service.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Drives the tray from both ends in one process: TrayService speaks for App, a real
// NativeTrayManager for the host, and a FakeEngine stands behind App and records what it is asked
// to do. State goes from App to the host's menu; a click goes back, App acts through the engine
// and its answer changes the menu again. The crossings are asynchronous, so the tests wait for a
// visible result before they compare. Channels, services and the window controller are
// process-wide and are reset around the fixture's tests. The later tests cover the tray owned by
// MainWindow and the merging of quit events.
class TrayBridgeTest : public AppTest {
protected:
    void SetUp() override {
        platform::MethodChannel::resetAllForTesting();
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        SingboxService::resetForTesting();
        TrayService::resetForTesting();
        // The engine's steps and the host's quit are the fake's: recorded, the system proxy
        // kept as the engine keeps it.
        engine.askExitListeners = false;
        // Comes after the channel reset above, which would otherwise undo what setup() puts on the
        // channel.
        tray = std::make_unique<NativeTrayManager>();
        tray->setup();
    }
    void TearDown() override {
        TrayService::resetForTesting();
        tray.reset();
        platform::MethodChannel::resetAllForTesting();
        platform::WindowController::resetForTesting();
    }

    // Searches the top-level entries afresh on each call, because a state or language change can
    // rebuild the menu; a kept pointer could be stale. Returns null when no title matches exactly,
    // separators and node names included.
    QAction *action(const QString &title) const {
        for (QAction *a : tray->menu()->actions())
            if (a->text() == title) return a;
        return nullptr;
    }

    std::unique_ptr<NativeTrayManager> tray;
    FakeEngine engine;
};

TEST_F(TrayBridgeTest, TheHostMenuFollowsAppAndItsClicksComeBack) {
    runTask(TrayService::init(engine, engine));
    ASSERT_TRUE(tray->hasStatusItem());
    EXPECT_EQ(tray->labels().at(QStringLiteral("quit")), QStringLiteral("Quit"));

    TrayConnectionState state;
    state.allNodes = {QStringLiteral("HK"), QStringLiteral("JP")};
    EngineState::instance().setPhase(EnginePhase::running);
    state.currentNode = QStringLiteral("HK");
    // 12455 differs from 12450, the port the host assumes without a state, so the check below
    // proves that the port travelled from the running core to the tray.
    editRunningCore([](RunningCore &c) { c.mixedPort = 12455; });
    runTask(TrayService::updateState(state));
    waitUntil([&] { return tray->coreRunning(); });
    EXPECT_EQ(tray->proxyPort(), 12455);
    EXPECT_EQ(tray->menuModel().outline(),
              QStringList({"Show Window", "-", "System Proxy", "Enhanced Mode", "-", "Nodes[HK,JP]", "-",
                           "Copy Shell Export", "-", "Quit"}));

    // "System Proxy" goes to App, which switches and answers with the checked item.
    bool told = false;
    // Context object of both connections below: they go to long-lived senders and end when it is
    // destroyed.
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, &listener, [&told](bool on) { told = on; });
    action(QStringLiteral("System Proxy"))->trigger();
    // Two conditions, as there are two ends: `told` is App's engine state changing,
    // httpProxyEnabled() is the host having received the new state afterwards.
    waitUntil([&] { return told && tray->httpProxyEnabled(); });
    EXPECT_EQ(engine.calls, QStringList({"setSystemProxy"}));
    EXPECT_TRUE(tray->httpProxyEnabled());
    EXPECT_TRUE(action(QStringLiteral("System Proxy"))->isChecked());

    // A node from the submenu.
    QString switched;
    QObject::connect(&TrayService::events(), &TrayEvents::nodeSwitched, &listener, [&switched](const QString &n) { switched = n; });
    QMenu *nodes = nullptr;
    for (QAction *a : tray->menu()->actions())
        if (a->menu()) nodes = a->menu();
    ASSERT_NE(nodes, nullptr);
    // Entry 1 is JP. HK is the current node, so the click is a real change.
    nodes->actions()[1]->trigger();
    waitUntil([&] { return !switched.isEmpty(); });
    EXPECT_EQ(switched, QStringLiteral("JP"));
    EXPECT_EQ(tray->currentNode(), QStringLiteral("JP"));

    // Live rates reach the item.
    TrafficMonitor::traffic().store({2048, 3145728});
    // The rates are stored as up, then down: 2048 / 1024 gives "2 K/s" and 3145728 / 1048576 gives
    // "3.0 M/s". imageOnly turns true with the first rates the item receives, which makes it the
    // sign that they have arrived.
    waitUntil([&] { return tray->statusItem()->imageOnly; });
    EXPECT_TRUE(tray->statusItem()->toolTip.contains(QStringLiteral("   2 K/s \u2191")));
    EXPECT_TRUE(tray->statusItem()->toolTip.contains(QStringLiteral(" 3.0 M/s \u2193")));

    // A language change retitles the menu.
    platform::Localization::instance().setLocale(QStringLiteral("zh_CN"));
    runTask(TrayService::refreshLabels());
    waitUntil([&] { return tray->menuModel().items.back().title == translate(QStringLiteral("tray.quit")); });
    // Guards the wait above: were the translation missing and the English word returned, that wait
    // would succeed without any change of language.
    EXPECT_NE(tray->menuModel().items.back().title, QStringLiteral("Quit"));

    // Quit: the item goes, the engine cleans up, the application is asked to exit.
    action(translate(QStringLiteral("tray.quit")))->trigger();
    // The entry had to be looked up by its translated title, since the menu no longer has one
    // called "Quit". The fake's "quit" is the last step, so waiting for it covers the ones before.
    waitUntil([&] { return engine.calls.contains(QStringLiteral("quit")); });
    EXPECT_FALSE(tray->hasStatusItem());
    // Compares just the last two calls, because earlier clicks have left theirs in the list. The
    // order matters: the cleanup has to come before the exit.
    EXPECT_EQ(engine.calls.mid(engine.calls.size() - 2), QStringList({"shutdownForExit", "quit"}));
}

TEST(MainWindowTray, TheWindowOpensTheTrayChannelAndOwnsOneTrayItem) {
    TestEnv env;
    platform::MethodChannel::resetAllForTesting();
    {
        MainWindow window;
        ASSERT_NE(window.tray(), nullptr);
        EXPECT_TRUE(window.tray()->hasChannel());
        platform::MethodChannel app(QStringLiteral("ruvane/tray"), platform::ChannelEnd::App);
        EXPECT_EQ(runTask(app.invokeMethod(QStringLiteral("init"), nlohmann::json::object())), nlohmann::json(true));
        EXPECT_TRUE(window.tray()->hasStatusItem());
    }
    // Once the window is gone, the tray channel answers "not implemented".
    platform::MethodChannel app(QStringLiteral("ruvane/tray"), platform::ChannelEnd::App);
    // The window took its tray manager with it, so a call from App must fail with an exception
    // instead of reaching a destroyed object.
    EXPECT_THROW(runTask(app.invokeMethod(QStringLiteral("updateState"), nlohmann::json::object())),
                 platform::MissingPluginException);
    platform::MethodChannel::resetAllForTesting();
}

TEST(HostQuitRequests, AQuitEventBecomesOneExitRequestOfApp) {
    int asked = 0;
    // The listener captures a copy, yet resolving this one must wake it: the copies have to share
    // one state.
    platform::Deferred<void> release;
    // The listener holds the request open and then cancels it, so the test's loop
    // keeps running.
    platform::AppExitListener listener([&asked, release]() -> QCoro::Task<platform::AppExitResponse> {
        ++asked;
        co_await release;
        co_return platform::AppExitResponse::cancel;
    });
    QuitRequests quit;
    quit.install(false);

    QEvent first(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &first);
    EXPECT_FALSE(first.isAccepted()) << "the loop does not end at once";
    QEvent second(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &second);
    // The listener runs from the event loop, not inside sendEvent(). Both events are counted, but
    // they lead to a single question while the first is still open.
    waitUntil([&] { return asked == 1; });
    EXPECT_EQ(quit.requestsSeen(), 2);
    EXPECT_TRUE(quit.exitPending());

    // Lets the listener return `cancel`, which clears the pending exit. Had the second event been
    // queued instead of absorbed, `asked` would go on to 2 here.
    release.resolve();
    waitUntil([&] { return !quit.exitPending(); });
    EXPECT_EQ(asked, 1) << "the second request was absorbed by the first";

    // Cancelled: a later request asks again.
    EXPECT_TRUE(quit.requestExit());
    waitUntil([&] { return asked == 2; });
}

} // namespace

// The host's tray item: the channel "ruvane/tray", the menu rebuilt from the state, the
// rate image, the export line and the clicks sent back to App. Offscreen has no system
// tray; the menu model and the QMenu made from it are read instead.
#include "native_tray_manager.h"

#include "support/stepped_clock.h"
#include "support/test_env.h"

#include "platform/method_channel.h"
#include "platform/plain_tooltip.h"
#include "platform/window_controller.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

namespace {

using nlohmann::json;

// Checks the host's tray manager alone, with the test playing App. State and rates go in, either
// directly or through callTray(), which turns the outcome of a channel call into a TrayAnswer; the
// results are read from the menu model, the QMenu built from it and the status item. Clicks are
// triggered on the QActions and come back over the same channel to a handler that stores them in
// `received`. That delivery needs the event loop, so tests wait with receivedCount() or let the
// loop settle with stillOnly().
struct TrayAnswer {
    enum class Kind { Value, Error, NotImplemented } kind = Kind::NotImplemented;
    // Stays null unless the call succeeded, so comparing it with json(true) also fails for an
    // error or an unimplemented method.
    json value;
};

// Calls the host from App's end and waits for the answer. The two channel exceptions become kinds
// of answer; anything else thrown passes through and fails the test.
TrayAnswer callTray(const QString &method, json arguments = nullptr) {
    platform::MethodChannel channel(QStringLiteral("ruvane/tray"), platform::ChannelEnd::App);
    TrayAnswer a;
    try {
        a.value = runTask(channel.invokeMethod(method, std::move(arguments)));
        a.kind = TrayAnswer::Kind::Value;
    } catch (const platform::PlatformException &) {
        a.kind = TrayAnswer::Kind::Error;
    } catch (const platform::MissingPluginException &) {
        a.kind = TrayAnswer::Kind::NotImplemented;
    }
    return a;
}

class TrayMenuTest : public AppTest {
protected:
    void SetUp() override {
        platform::MethodChannel::resetAllForTesting();
        tray = std::make_unique<NativeTrayManager>();
        tray->setup();
        // App's end records the clicks.
        platform::MethodChannel app(QStringLiteral("ruvane/tray"), platform::ChannelEnd::App);
        // The handler stays in place after the local channel object is gone and points to this
        // fixture, which is why TearDown resets the channels before the fixture is destroyed.
        app.setMethodCallHandler([this](const platform::MethodCall &call, const platform::MethodResult &result) {
            received.push_back({{"method", call.method.toStdString()}, {"arguments", call.arguments}});
            result.success(nullptr);
        });
    }
    void TearDown() override {
        tray.reset();
        platform::MethodChannel::resetAllForTesting();
    }

    // A full state with a running core. B, the current node, is second, so a check mark that
    // always fell on the first entry would show. B's latency is deliberately not a number, and the
    // port differs from the default 12450.
    json twoNodes(bool proxy = true, bool tun = false) const {
        return {{"httpProxyEnabled", proxy}, {"tunActive", tun},        {"coreRunning", true},
                {"currentNode", "B"},       {"allNodes", {"A", "B"}}, {"nodeLatency", {{"A", 12}, {"B", "slow"}}},
                {"proxyPort", 7890}};
    }

    // The QAction of the top-level menu (or of the node submenu) titled `title`.
    QAction *action(const QString &title, bool inSubmenu = false) const {
        QMenu *menu = tray->menu();
        // The loop walks the list taken from the top-level menu, so assigning `menu` inside it is
        // harmless. Without a submenu `menu` stays the top-level one and the search runs there.
        if (inSubmenu) {
            for (QAction *a : menu->actions())
                if (a->menu()) menu = a->menu();
        }
        for (QAction *a : menu->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    // Processes events until App's end got `n` calls.
    bool receivedCount(size_t n) {
        waitUntil([&] { return received.size() >= n; });
        return received.size() == n;
    }
    // No more than `n` calls: the host sends on the event loop, which has nothing left.
    bool stillOnly(size_t n) {
        SteppedClock::settle();
        return received.size() == n;
    }

    std::unique_ptr<NativeTrayManager> tray;
    // In order of arrival, each an object with "method" and "arguments".
    std::vector<json> received;
};

TEST(TrayFormatSpeed, FollowsTheUnitStepsAndPadsToFourCharacters) {
    const std::pair<qint64, const char *> cases[] = {
        {0, "   0 B/s"},          {1, "   1 B/s"},          {1023, "1023 B/s"},          {1024, "   1 K/s"},
        {1536, "   2 K/s"},       {1048575, "1024 K/s"},    {1048576, " 1.0 M/s"},       {10485760, "10.0 M/s"},
        {104857600, " 100 M/s"},  {104857000, "100.0 M/s"}, {1073741823, "1024 M/s"},    {1073741824, " 1.0 G/s"},
        {2147483648, " 2.0 G/s"}, {-5, "   0 B/s"},
    };
    for (const auto &[n, text] : cases) EXPECT_EQ(NativeTrayManager::formatSpeed(n), QString::fromUtf8(text)) << n;
}

TEST_F(TrayMenuTest, TheMenuFollowsTheState) {
    // What is left without nodes and without a running core; the switches and the node submenu
    // bring their own separators.
    const QStringList bare{"Show Window", "-", "Copy Shell Export", "-", "Quit"};
    EXPECT_EQ(tray->menuModel().outline(), bare) << "before any state";

    tray->updateState(twoNodes());
    EXPECT_EQ(tray->menuModel().outline(),
              QStringList({"Show Window", "-", "System Proxy", "Enhanced Mode", "-", "Nodes[A,B]", "-",
                           "Copy Shell Export", "-", "Quit"}));
    // Separators take an index too: 0 is Show Window, 2 and 3 the switches, 5 the nodes, 7 the
    // export line and 9 Quit.
    const auto &items = tray->menuModel().items;
    EXPECT_TRUE(items[2].checked) << "system proxy on";
    EXPECT_FALSE(items[3].checked) << "enhanced mode off";
    EXPECT_FALSE(items[5].submenu[0].checked);
    EXPECT_TRUE(items[5].submenu[1].checked);
    // The tag is the node's position in allNodes; a click finds the name through it.
    EXPECT_EQ(items[5].submenu[1].tag, 1);
    EXPECT_TRUE(items[7].enabled);
    EXPECT_EQ(items[0].keyEquivalent, "m");
    EXPECT_EQ(items[9].keyEquivalent, "q");
    EXPECT_TRUE(items[5].keyEquivalent.isEmpty());
    EXPECT_EQ(tray->proxyPort(), 7890);
    // A's 12 is kept, B's "slow" is dropped, and the rest of the map survives the bad entry.
    EXPECT_EQ(tray->nodeLatency(), (std::map<QString, qint64>{{"A", 12}})) << "non-integer latencies are skipped";
    // The widget menu carries the same items.
    ASSERT_NE(action("System Proxy"), nullptr);
    EXPECT_TRUE(action("System Proxy")->isChecked());
    EXPECT_TRUE(action("B", true)->isChecked());
    EXPECT_FALSE(action("A", true)->isChecked());

    // Nodes without a running core: the node list but no switches, export disabled.
    json nodesOnly = twoNodes();
    // The switches depend on the core, the node list does not, so the two groups have to appear
    // and vanish independently.
    nodesOnly["coreRunning"] = false;
    tray->updateState(nodesOnly);
    EXPECT_EQ(tray->menuModel().outline(), QStringList({"Show Window", "-", "Nodes[A,B]", "-", "Copy Shell Export", "-", "Quit"}));

    // An empty map resets everything but the titles.
    tray->updateState(json::object());
    // A state replaces the previous one as a whole: a missing key means its default, not
    // "unchanged". Labels are the exception and stay.
    EXPECT_EQ(tray->menuModel().outline(), bare);
    EXPECT_FALSE(tray->menuModel().items[2].enabled) << "export disabled without a core";
    EXPECT_FALSE(action("Copy Shell Export")->isEnabled());
    EXPECT_FALSE(tray->httpProxyEnabled());
    EXPECT_FALSE(tray->currentNode().has_value());
    EXPECT_TRUE(tray->allNodes().isEmpty());
    EXPECT_TRUE(tray->nodeLatency().empty());
    // The default port, not the 7890 of the state before.
    EXPECT_EQ(tray->proxyPort(), 12450);
}

// Values are not converted: 1 is not true, "yes" is not true and "80" is not a port. One wrong
// entry in allNodes discards the whole list, so "A" does not survive next to 2. The latencies
// arrive as an array where a map is expected, and the update still has to go through.
TEST_F(TrayMenuTest, MistypedStateValuesTakeTheirDefaults) {
    tray->updateState({{"httpProxyEnabled", "yes"}, {"coreRunning", 1},  {"currentNode", 5},
                       {"allNodes", {"A", 2}},      {"proxyPort", "80"}, {"nodeLatency", {1, 2}}});
    EXPECT_FALSE(tray->httpProxyEnabled());
    EXPECT_FALSE(tray->coreRunning());
    EXPECT_FALSE(tray->currentNode().has_value());
    EXPECT_TRUE(tray->allNodes().isEmpty());
    EXPECT_EQ(tray->proxyPort(), 12450);
}

TEST_F(TrayMenuTest, LabelsReplaceTitlesAndSurviveDestroyButASecondInitKeepsThem) {
    // The label map holds an empty title for the first entry and none for the export line: a
    // present key wins even when empty, an absent one leaves the built-in English title.
    EXPECT_EQ(callTray(QStringLiteral("init"), {{"iconPath", "assets/tray_icon.png"}, {"labels", {{"quit", "退出"}, {"show_window", ""}}}}).value,
              json(true));
    EXPECT_TRUE(tray->hasStatusItem());
    EXPECT_EQ(tray->menuModel().outline(), QStringList({"", "-", "Copy Shell Export", "-", "退出"}))
        << "a present empty title stays empty";

    // A second init changes nothing, not even the titles.
    EXPECT_EQ(callTray(QStringLiteral("init"), {{"labels", {{"quit", "Beenden"}}}}).value, json(true));
    EXPECT_EQ(tray->menuModel().items.back().title, QStringLiteral("退出"));

    // updateState without labels keeps them; with labels replaces them.
    tray->updateState(json::object());
    EXPECT_EQ(tray->menuModel().items.back().title, QStringLiteral("退出"));
    tray->updateState({{"labels", {{"quit", "終了"}}}});
    EXPECT_EQ(tray->menuModel().items.back().title, QStringLiteral("終了"));
    // The new labels replace the old map instead of being merged into it: show_window is absent
    // now, so its empty title gives way to the built-in one.
    EXPECT_EQ(tray->menuModel().items.front().title, QStringLiteral("Show Window"));

    // destroy removes the item, keeps titles and state; the next init takes its labels.
    EXPECT_TRUE(callTray(QStringLiteral("destroy")).value.is_null());
    EXPECT_FALSE(tray->hasStatusItem());
    EXPECT_EQ(tray->menuModel().items.back().title, QStringLiteral("終了"));
    // After destroy there is no item, so this init counts as a first one and its labels are taken.
    callTray(QStringLiteral("init"), {{"labels", {{"quit", "Quitter"}}}});
    EXPECT_TRUE(tray->hasStatusItem());
    EXPECT_EQ(tray->menuModel().items.back().title, QStringLiteral("Quitter"));
}

TEST_F(TrayMenuTest, TheChannelAnswersEachMethodAndNothingElse) {
    // Arguments of the wrong type are treated as absent. No icon path reaches the manager here,
    // and it still has an icon afterwards.
    EXPECT_EQ(callTray(QStringLiteral("init"), "not a map").value, json(true));
    EXPECT_TRUE(tray->trayIcon().has_value()) << "the shipped icon loads";
    // An array or a string where a map belongs must not turn into an error for App.
    EXPECT_EQ(callTray(QStringLiteral("updateState"), json::array()).kind, TrayAnswer::Kind::Value);
    EXPECT_EQ(callTray(QStringLiteral("updateTraffic"), "x").kind, TrayAnswer::Kind::Value);
    EXPECT_EQ(callTray(QStringLiteral("blink")).kind, TrayAnswer::Kind::NotImplemented);
    // Destroyed while the channel is still in use, to show that a late call gets an answer and
    // does not reach the dead manager.
    tray.reset();
    EXPECT_EQ(callTray(QStringLiteral("init")).kind, TrayAnswer::Kind::NotImplemented)
        << "a gone manager answers every call as not implemented";
}

TEST_F(TrayMenuTest, ClicksSendTheirActionsToApp) {
    tray->updateState(twoNodes());
    action("Show Window")->trigger();
    action("System Proxy")->trigger();
    action("Enhanced Mode")->trigger();
    action("Quit")->trigger();
    // Four clicks without waiting in between: they have to arrive in the order they were made,
    // because the loop below compares by position.
    ASSERT_TRUE(receivedCount(4));
    const char *expected[] = {"showWindow", "toggleProxy", "toggleTun", "quit"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(received[i]["method"], "trayAction");
        EXPECT_EQ(received[i]["arguments"], json({{"action", expected[i]}}));
    }
    // The menu itself does not change on a click; App answers with a new state.
    EXPECT_TRUE(action("System Proxy")->isChecked());
}

TEST_F(TrayMenuTest, TwoNodesOfTheSameNameAreBothCheckedAndTheSecondSendsItsOwnEntry) {
    tray->updateState({{"coreRunning", true}, {"currentNode", "Same"}, {"allNodes", {"Same", "Same", "Other"}}});
    // With a core running, the node submenu is item 5, after the two switches and their
    // separators.
    const auto &nodes = tray->menuModel().items[5].submenu;
    // The check mark compares names with currentNode, so both entries called "Same" get one.
    EXPECT_TRUE(nodes[0].checked);
    EXPECT_TRUE(nodes[1].checked);
    EXPECT_FALSE(nodes[2].checked);

    tray->menu()->actions()[5]->menu()->actions()[1]->trigger();
    ASSERT_TRUE(receivedCount(1));
    EXPECT_EQ(received[0]["arguments"], json({{"action", "switchNode"}, {"nodeName", "Same"}}));
    // Tags outside the list send nothing.
    tray->onSwitchNode(3);
    tray->onSwitchNode(-1);
    EXPECT_TRUE(stillOnly(1));
}

TEST_F(TrayMenuTest, NodeNamesAreShownAsTheyAre) {
    tray->updateState({{"allNodes", {"R&D <b>1</b>"}}});
    // Without a core there are no switches, so the node submenu is at index 2, right after the
    // first separator.
    QAction *node = tray->menu()->actions()[2]->menu()->actions()[0];
    // Qt reads a single & in an action's text as a mnemonic marker and would hide it, so it is
    // doubled for display. The click below must send the name with one &, which means it cannot be
    // taken from the text.
    EXPECT_EQ(node->text(), QStringLiteral("R&&D <b>1</b>")) << "no mnemonic";
    node->trigger();
    ASSERT_TRUE(receivedCount(1));
    EXPECT_EQ(received[0]["arguments"]["nodeName"], "R&D <b>1</b>");
}

TEST_F(TrayMenuTest, LongNodeNamesAreCutInTheMiddleAndKeepTheirWholeNameForTheClick) {
    // 186 characters with a distinct start and end, so a cut at either side would be noticed. The
    // digits at the end are what tells similar node names apart.
    const QString longName = QStringLiteral("香港 ") + QString(180, QLatin1Char('x')) + QStringLiteral(" 01");
    tray->updateState({{"allNodes", {longName.toStdString(), "Short"}}});
    QMenu *nodes = tray->menu()->actions()[2]->menu();
    QAction *node = nodes->actions()[0];
    EXPECT_TRUE(node->text().startsWith(QStringLiteral("香港"))) << node->text().toStdString();
    EXPECT_TRUE(node->text().endsWith(QStringLiteral(" 01")));
    EXPECT_TRUE(node->text().contains(QChar(0x2026)));
    // Measured in the submenu's own font, as the limit is a width on screen and not a number of
    // characters. The menu's width below adds room for margins and the check mark.
    EXPECT_LE(QFontMetrics(nodes->font()).horizontalAdvance(node->text()), 280);
    EXPECT_LT(nodes->sizeHint().width(), 420);
    EXPECT_EQ(node->toolTip(), platform::plainToolTip(longName)) << "the whole name, shown as plain text";
    EXPECT_EQ(nodes->actions()[1]->text(), QStringLiteral("Short"));
    // The shortened text must not leak into the message; App knows the node by its whole name.
    node->trigger();
    ASSERT_TRUE(receivedCount(1));
    EXPECT_EQ(received[0]["arguments"]["nodeName"], longName.toStdString());
}

// The model does hold key equivalents, "m" and "q" among them, but they must not become shortcuts
// of the widget menu's actions.
TEST_F(TrayMenuTest, EntriesShowNoKeyboardShortcuts) {
    tray->updateState(twoNodes());
    // Submenu entries are appended to this copy while the loop walks a separate list, so the list
    // being iterated does not grow.
    QList<QAction *> all = tray->menu()->actions();
    for (QAction *a : tray->menu()->actions())
        if (a->menu()) all += a->menu()->actions();
    for (QAction *a : all) EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
}

TEST_F(TrayMenuTest, ALeftClickOnTheIconShowsTheWindow) {
    tray->initTray(nullptr);
    ASSERT_TRUE(tray->hasStatusItem());
    QSystemTrayIcon *icon = tray->statusItem()->icon;
    // The context activation comes first on purpose: if it sent something, that message would
    // arrive ahead of the click's and break the count of one.
    emit icon->activated(QSystemTrayIcon::Context);
    emit icon->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(receivedCount(1));
    EXPECT_EQ(received[0]["arguments"], json({{"action", "showWindow"}}));
}

TEST_F(TrayMenuTest, CopyShellExportPutsTheLineOnTheClipboardAndSendsNothing) {
    tray->updateState({{"coreRunning", true}, {"proxyPort", 12450}});
    // A known text, so that a line left over from elsewhere cannot pass for a copied one.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    action("Copy Shell Export")->trigger();
    const QString expected = QStringLiteral(
        "export http_proxy=http://127.0.0.1:12450; export https_proxy=http://127.0.0.1:12450; "
        "export all_proxy=socks5://127.0.0.1:12450; export no_proxy=localhost,127.0.0.1");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_EQ(NativeTrayManager::exportLine(12450), expected);
    // The host handles the export itself; App never hears of the click.
    EXPECT_TRUE(stillOnly(0));
}

TEST_F(TrayMenuTest, ClicksBeforeTheChannelExistsAreDropped) {
    // setup() is not called, so this manager has no channel.
    NativeTrayManager loose;
    loose.setRecordActionsForTesting(true);
    loose.onQuit();
    // The action is dropped before it is recorded, not queued for a later channel.
    EXPECT_TRUE(loose.sentActions().empty());
    EXPECT_TRUE(stillOnly(0));
}

TEST_F(TrayMenuTest, TheTooltipSaysTheWindowsConfiguredTitle) {
    // The display name belongs to the whole application, so it is put back at the end for the
    // tests that follow.
    const QString before = QGuiApplication::applicationDisplayName();
    QWidget window;
    platform::WindowController::instance().setWindow(&window);
    platform::WindowOptions options;
    options.title = QStringLiteral("Ruvane VPN");
    options.center = false;
    platform::WindowController::instance().apply(options);
    callTray(QStringLiteral("init"));
    ASSERT_NE(tray->statusItem(), nullptr);
    // Before any rates the tooltip is the title alone; with rates the title stays as the first
    // line and they follow after a line break.
    EXPECT_EQ(tray->statusItem()->toolTip, QStringLiteral("Ruvane VPN"));
    callTray(QStringLiteral("updateTraffic"), {{"up", 1024}, {"down", 0}});
    EXPECT_TRUE(tray->statusItem()->toolTip.startsWith(QStringLiteral("Ruvane VPN\n")));
    // The controller is shared and `window` is a local, so the pointer has to be withdrawn before
    // the window is destroyed.
    platform::WindowController::instance().setWindow(nullptr);
    QGuiApplication::setApplicationDisplayName(before);
}

TEST_F(TrayMenuTest, RatesDrawAnImageOnlyOnceTheItemExists) {
    // Rates may come before init. They create no item, and the item made later starts with the
    // plain icon.
    tray->updateTraffic({{"up", 2048}, {"down", 5}});
    EXPECT_FALSE(tray->hasStatusItem());

    callTray(QStringLiteral("init"));
    const TrayStatusItem *item = tray->statusItem();
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->imageOnly) << "the icon alone until the first rates";
    EXPECT_FALSE(item->image.isNull());

    // A QIcon's cache key changes when its contents are replaced, so an equal key later shows that
    // the same icon is still set.
    const qint64 iconBefore = item->icon->icon().cacheKey();
    // Missing rates count as 0, and even so this is a first update: it turns imageOnly on.
    callTray(QStringLiteral("updateTraffic"), json::object());
    item = tray->statusItem();
    EXPECT_TRUE(item->imageOnly);
    EXPECT_TRUE(item->title.isEmpty());
    EXPECT_TRUE(item->toolTip.contains(QStringLiteral("   0 B/s \u2191")));
    EXPECT_TRUE(item->toolTip.contains(QStringLiteral("   0 B/s \u2193")));
    // The text is held in the item and in the QSystemTrayIcon; both must be updated together.
    EXPECT_EQ(item->icon->toolTip(), item->toolTip);
#ifdef Q_OS_MACOS
    EXPECT_EQ(item->image.deviceIndependentSize().height(), 22);
#else
    // The square tray icon never shows the rate image: none is drawn, and the icon is
    // not handed to the tray again.
    EXPECT_EQ(item->image.cacheKey(), tray->trayIcon()->cacheKey());
    EXPECT_EQ(item->icon->icon().cacheKey(), iconBefore);
#endif

    callTray(QStringLiteral("updateTraffic"), {{"up", 3145728}, {"down", 1024}});
    EXPECT_TRUE(tray->statusItem()->toolTip.contains(QStringLiteral(" 3.0 M/s \u2191")));
    EXPECT_TRUE(tray->statusItem()->toolTip.contains(QStringLiteral("   1 K/s \u2193")));
#ifndef Q_OS_MACOS
    // The rates changed, yet only the tooltip may follow; the icon is left as it was.
    EXPECT_EQ(tray->statusItem()->icon->icon().cacheKey(), iconBefore);
#endif
}

TEST_F(TrayMenuTest, TheRateImageHasTheIconLeftAndTheTextsRightAligned) {
    callTray(QStringLiteral("init"));
    tray->setDarkAppearance(false);
    const QImage light = tray->rateImage(0, 0);
    // Width in points: the image has more pixels on a scaled screen, while the boxes below are
    // given in points.
    const int w = int(light.deviceIndependentSize().width());
    EXPECT_GT(w, 24 + 20);
    // Tells whether any pixel in `box` satisfies `pred`. The box is scaled to pixels, and QRect's
    // bottom() and right() are the last row and column inside, hence the + 1: QRect(0, 2, 18, 18)
    // ends at row 19 and column 17, so at a ratio of 2 it covers rows 4 to 39 and columns 0 to 35.
    auto inkIn = [](const QImage &img, QRect box, auto pred) {
        const qreal s = img.devicePixelRatio();
        for (int y = int(box.top() * s); y < int((box.bottom() + 1) * s); ++y)
            for (int x = int(box.left() * s); x < int((box.right() + 1) * s); ++x)
                if (pred(img.pixelColor(x, y))) return true;
        return false;
    };
    // The alpha limits skip the faint pixels at antialiased edges, whose colour says little about
    // the ink.
    auto green = [](const QColor &c) { return c.alpha() > 200 && c.green() > 150 && c.red() < 100; };
    auto dark = [](const QColor &c) { return c.alpha() > 100 && c.lightness() < 80; };
    auto light_ = [](const QColor &c) { return c.alpha() > 100 && c.lightness() > 200; };
    EXPECT_TRUE(inkIn(light, QRect(0, 2, 18, 18), green)) << "the icon at the left";
    // The image is 22 points high, 11 for each text. The boxes span w - 30 to w - 3, which leaves
    // out the 2 points kept free at the right edge.
    EXPECT_TRUE(inkIn(light, QRect(w - 30, 0, 28, 11), dark)) << "up text in the top half";
    EXPECT_TRUE(inkIn(light, QRect(w - 30, 11, 28, 11), dark)) << "down text in the bottom half";
    EXPECT_FALSE(inkIn(light, QRect(w - 2, 0, 2, 22), dark)) << "texts end 2 points before the edge";

    if (qEnvironmentVariableIsSet("QELM_SCREENS_DIR"))
        tray->rateImage(1536, 3145728).save(qEnvironmentVariable("QELM_SCREENS_DIR") + QStringLiteral("/tray_rates.png"));

    tray->setDarkAppearance(true);
    const QImage darkImage = tray->rateImage(0, 0);
    // `w` still comes from the light image. It fits because both draw the same two rates, so the
    // texts take the same room and only their colour differs.
    EXPECT_TRUE(inkIn(darkImage, QRect(w - 30, 0, 28, 22), light_)) << "white text on a dark bar";
}

} // namespace

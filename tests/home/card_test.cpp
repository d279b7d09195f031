// The connection card and the node card: what they show at each step of the connection
// (from the home page's fields, without a display), and their taps in the home view:
// tiles that take taps only while the core runs, a node card that opens the node
// selector, and a row tap that switches the node.

#include "scripted_engine.h"

#include "screens/dash/home/home_build_connect.h"
#include "screens/dash/home/home_build_nodes.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/home/node_selector_sheet.h"

#include "components/pressable.h"
#include "components/signal_bars.h"

#include "platform/localization.h"
#include "platform/navigation.h"

#include <QListView>
#include <QTest>

namespace {

// Counts the painter's complaints while it lives (a widget drawn through effects that
// do not nest draws nothing and says so).
class PainterWarnings {
public:
    PainterWarnings() { s_previous = qInstallMessageHandler(&PainterWarnings::handle); }
    ~PainterWarnings() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (message.contains(QLatin1String("Painter"))) ++s_count;
        if (s_previous) s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_count = 0;
};

class HomeCardTest : public ScriptedHomeTest {
protected:
    void TearDown() override {
        page.reset();
        ScriptedHomeTest::TearDown();
    }
    // The home page shown in a window, as the dashboard shows it.
    void openPage() {
        page = std::make_unique<HomePage>(connection(), std::function<void()>());
        page->resize(440, 780);
        page->show();
        home = page->state();
    }
    template<typename T>
    T *find() const {
        const auto all = page->findChildren<T *>();
        return all.isEmpty() ? nullptr : all.first();
    }
    platform::Sheet *openSheet() const {
        const auto sheets = page->findChildren<platform::Sheet *>();
        for (platform::Sheet *s : sheets)
            if (!s->isFinished()) return s;
        return nullptr;
    }
    NodeCardModel card() const { return nodeCardModel(*home); }

    std::unique_ptr<HomePage> page;
    HomePageState *home = nullptr;
};

} // namespace

TEST_F(HomeCardTest, TheNodeCardFollowsTheConnectionFromStartToAGroupsPick) {
    // The first fetch under way, no core yet.
    auto answer = std::make_shared<fakepanel::Gate>();
    panel.on("GET", "/api/v1/user/getSubscribe",
             Answer::data({{"plan_id", 1}, {"token", "t"}, {"subscribe_url", panel.url() + "/sub"}}).until(answer));
    engine.groupAnswers = false;
    engine.now = singbox_tags::kAuto;
    engine.groupNows = {{singbox_tags::kAuto, "JP 02"}};
    engine.cached = {{"JP 02", 140}, {"HK 01", 60}};
    home = openHome();
    ASSERT_TRUE(home->connection().loading());
    NodeCardModel m = card();
    EXPECT_EQ(m.secondLine, tr("home.starting"));
    EXPECT_EQ(m.firstLine, tr("home.node_line"));
    EXPECT_TRUE(m.secondMuted);
    EXPECT_EQ(m.icon, NodeCardModel::Icon::globeMuted);
    EXPECT_FALSE(m.enabled);
    EXPECT_FALSE(m.showBars);

    // The core runs; its members are not known yet.
    answer->open();
    runUntil([&] { return home->connection().coreRunning(); });
    m = card();
    EXPECT_EQ(m.secondLine, tr("home.fetching_nodes"));
    EXPECT_EQ(m.icon, NodeCardModel::Icon::spinner);
    EXPECT_FALSE(m.enabled);
    EXPECT_FALSE(m.showBars);

    // Published: the automatic group is chosen and has picked JP 02.
    engine.groupAnswers = true;
    runUntil([&] { return !home->connection().groupNows().isEmpty() && !home->connection().nodeLatency().empty(); });
    m = card();
    EXPECT_EQ(m.firstLine, singbox_tags::kAuto);
    EXPECT_EQ(m.secondLine, "JP 02");
    EXPECT_FALSE(m.secondMuted);
    EXPECT_EQ(m.icon, NodeCardModel::Icon::globe);
    EXPECT_TRUE(m.enabled);
    EXPECT_TRUE(m.showBars);
    EXPECT_EQ(m.latency, 140) << "the picked member's delay";

    // A plain node chosen.
    runTask(home->connection().selectNode("HK 01"));
    m = card();
    EXPECT_EQ(m.firstLine, tr("home.node_line"));
    EXPECT_EQ(m.secondLine, "HK 01");
    EXPECT_EQ(m.latency, 60);
}

TEST_F(HomeCardTest, WithoutACoreTheCardSaysWhyAndIsInactive) {
    struct Case {
        const char *name;
        json subscribe;
        int status;
        Answer link; // the subscription link, asked when the server list is empty
        const char *text;
    };
    const json plan = {{"plan_id", 1}, {"token", "t"}, {"subscribe_url", panel.url() + "/sub"}};
    const Answer noLink = Answer::json({{"message", "not scripted"}}, 404);
    const std::vector<Case> cases = {
        {"a subscription without a plan", {{"plan_id", nullptr}, {"token", "t"}}, 200, noLink, "home.no_subscription"},
        {"the fetch failed", json::object(), 500, noLink, "home.preparing"},
        {"a plan without servers", plan, 200, Answer::text(""), "home.no_servers"},
        {"a plan whose servers could not be read", plan, 200, noLink, "home.preparing"},
    };
    setServers(json::array());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panel.on("GET", "/api/v1/user/getSubscribe", c.status == 200 ? Answer::data(c.subscribe) : Answer::json({{"message", "down"}}, c.status));
        panel.on("GET", "/sub", c.link);
        home = openHome();
        runUntil([&] { return !home->connection().loading(); });
        const NodeCardModel m = card();
        EXPECT_EQ(m.secondLine, tr(c.text));
        EXPECT_FALSE(m.enabled);
        EXPECT_FALSE(home->connection().coreRunning());
        const ConnectCardModel tiles = connectCardModel(*home);
        EXPECT_FALSE(tiles.systemProxy.tappable);
        EXPECT_FALSE(tiles.enhancedMode.tappable);
        EXPECT_EQ(tiles.systemProxy.value, tr("common.disabled"));
        EXPECT_EQ(engine.count("connect"), 0);
        state->dispose();
        state.reset();
    }
}

// A plan whose server list is empty starts no core and says so; once the panel lists
// servers, a refresh starts the core on them.
TEST_F(HomeCardTest, APlanWithoutServersWaitsForThePanelToListSome) {
    setServers(json::array());
    panel.on("GET", "/sub", Answer::text(""));
    home = openHome();
    waitUntil([&] { return home->connection().noServers(); });
    EXPECT_EQ(card().secondLine, tr("home.no_servers"));
    runTask(home->connection().refreshByUser());
    EXPECT_EQ(card().secondLine, tr("home.no_servers"));
    EXPECT_EQ(engine.count("connect"), 0);

    setServers(servers());
    runTask(home->connection().refreshByUser());
    waitUntil([&] { return home->connection().coreRunning(); });
    EXPECT_FALSE(home->connection().noServers());
    EXPECT_EQ(engine.count("connect"), 1);
    EXPECT_NE(card().secondLine, tr("home.no_servers"));
}

TEST_F(HomeCardTest, TilesTakeTapsOnlyWhileTheCoreRunsAndShowTheModes) {
    openPage();
    auto *card = find<ConnectCard>();
    ASSERT_NE(card, nullptr);
    // No core yet (the first fetch has not been answered): the tiles show their values
    // but take no tap and give no feedback.
    ASSERT_FALSE(home->connection().coreRunning());
    EXPECT_FALSE(card->systemProxyTile()->pressable()->isActive());
    EXPECT_FALSE(card->enhancedModeTile()->pressable()->isActive());
    QTest::mouseClick(card->systemProxyTile()->pressable(), Qt::LeftButton);
    EXPECT_EQ(card->systemProxyTile()->pressable()->pressValue(), 0.0);
    EXPECT_EQ(engine.count("setSystemProxy"), 0);

    runUntil([&] { return home->connection().coreRunning() && card->systemProxyTile()->pressable()->isActive(); });
    EXPECT_FALSE(card->systemProxyTile()->model().active);
    QTest::mouseClick(card->systemProxyTile()->pressable(), Qt::LeftButton);
    runUntil([&] { return card->systemProxyTile()->model().active; });
    EXPECT_EQ(engine.count("setSystemProxy"), 1);
    EXPECT_EQ(card->systemProxyTile()->model().value, tr("common.enabled"));
    EXPECT_EQ(card->enhancedModeTile()->model().label, tr("home.enhanced_mode"));
    EXPECT_FALSE(card->enhancedModeTile()->model().active);
}

TEST_F(HomeCardTest, DuringAnEnhancedModeSwitchTheTileShowsTheModeWanted) {
    platform::Preferences::setBool("daemon_prompt_declined", true);
    openPage();
    auto *card = find<ConnectCard>();
    ASSERT_NE(card, nullptr);
    runUntil([&] { return card->enhancedModeTile()->pressable()->isActive(); });
    EXPECT_EQ(card->enhancedModeTile()->model().value, tr("common.disabled"));

    // The switch stops the core before it starts it in the new mode: held there, it is
    // under way.
    engine.step(QStringLiteral("stop")).hold();
    QTest::mouseClick(card->enhancedModeTile()->pressable(), Qt::LeftButton);
    runUntil([&] { return home->connection().tunToggling() && card->enhancedModeTile()->model().active; });
    EXPECT_EQ(card->enhancedModeTile()->model().value, tr("common.enabled")) << "the mode wanted, at once";
    EXPECT_FALSE(card->enhancedModeTile()->pressable()->isActive()) << "a second tap waits for the switch";

    engine.step(QStringLiteral("stop")).release();
    runUntil([&] { return !home->connection().tunToggling(); });
    EXPECT_TRUE(runningCore().tun);
    runUntil([&] { return card->enhancedModeTile()->model().value == tr("common.enabled"); });
}

TEST_F(HomeCardTest, TheNodeCardOpensTheSelectorAndARowTapSwitchesTheNode) {
    engine.members = QStringList{"JP 02", "HK 01", singbox_tags::kAuto};
    engine.now = "JP 02";
    const PainterWarnings warnings;
    openPage();
    auto *nodeCard = find<NodeCard>();
    ASSERT_NE(nodeCard, nullptr);
    // Inactive until the members are known: faded, no taps.
    EXPECT_EQ(nodeCard->opacity(), 0.5);
    EXPECT_FALSE(nodeCard->pressable()->isActive());
    EXPECT_FALSE(nodeCard->grab().isNull());
    runUntil([&] { return nodeCard->pressable()->isActive(); });
    EXPECT_EQ(nodeCard->opacity(), 1.0);
    EXPECT_FALSE(nodeCard->grab().isNull());
    EXPECT_EQ(warnings.count(), 0) << "the card draws faded and whole";
    EXPECT_TRUE(nodeCard->bars()->isVisible());

    QTest::mouseClick(nodeCard->pressable(), Qt::LeftButton);
    runUntil([&] { return openSheet() != nullptr; });
    QPointer<platform::Sheet> sheet = openSheet();
    auto *content = qobject_cast<NodeSelectorSheet *>(sheet->content());
    ASSERT_NE(content, nullptr);
    QListView *list = content->list();
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "JP 02");

    const QModelIndex second = list->model()->index(1, 0);
    runUntil([&] { return list->viewport()->rect().contains(list->visualRect(second)); });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
    runUntil([&] { return engine.count("switchNode:HK 01") == 1 && home->connection().currentNode() == "HK 01"; });
    EXPECT_TRUE(!sheet || sheet->isFinished()) << "the sheet closed";
    EXPECT_EQ(platform::Preferences::getString("selected_node"), "HK 01");
    runUntil([&] { return nodeCard->model().secondLine == "HK 01"; });
}

// The node selector against the fake core with 200 nodes: the sheet lists the group's
// members in order with their rates, its test of all nodes fills every delay through
// the core's control API with its progress shown, a picked node becomes the core's
// selection, and a switch the core refuses leaves the card on the core's own choice.

#include "home_fixture.h"

#include "screens/dash/home/home_build_nodes.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/home/node_selector_sheet.h"

#include "components/pressable.h"
#include "services/singbox/singbox_clash_api.h"
#include "services/singbox/singbox_tags.h"

#include "platform/navigation.h"

#include <QListView>
#include <QScrollBar>
#include <QTest>

namespace {

QString nodeName(int i) { return QStringLiteral("Node %1").arg(i, 3, 10, QLatin1Char('0')); }

class NodeSelectorCoreTest : public CoreHomeTest {
protected:
    void SetUp() override {
        CoreHomeTest::SetUp();
        json list = json::array();
        for (int i = 0; i < 200; ++i)
            list.push_back({{"type", "shadowsocks"}, {"name", nodeName(i).toStdString()}, {"host", "203.0.113.10"},
                            {"port", 10000 + i}, {"cipher", "aes-256-gcm"}, {"rate", 1.0 + (i % 3) * 0.5}});
        setServers(list);
    }
    void TearDown() override {
        page.reset();
        CoreHomeTest::TearDown();
    }
    void openPage() {
        page = std::make_unique<HomePage>(connection(), std::function<void()>());
        page->resize(440, 780);
        page->show();
        state.reset();
        home = page->state();
    }
    // Waits for the selector's members and the first latency fill.
    void waitSettled() {
        waitConnected(home);
        runUntil([&] { return home->connection().allNodes().size() == 201 && !home->connection().latencyLoading() && !home->connection().nodeLatency().empty(); });
    }
    NodeSelectorSheet *openSelector() {
        auto *card = page->findChild<NodeCard *>();
        if (!card) return nullptr;
        runUntil([&] { return card->pressable()->isActive(); });
        QTest::mouseClick(card->pressable(), Qt::LeftButton);
        NodeSelectorSheet *sheet = nullptr;
        runUntil([&] {
            for (auto *s : page->findChildren<platform::Sheet *>())
                if (!s->isFinished()) sheet = qobject_cast<NodeSelectorSheet *>(s->content());
            return sheet != nullptr;
        });
        return sheet;
    }
    QString coreSelection() { return runHome(SingboxClashApi::fetchGroupNow(singbox_tags::kSelector)).value_or(QString()); }

    std::unique_ptr<HomePage> page;
    HomePageState *home = nullptr;
};

} // namespace

TEST_F(NodeSelectorCoreTest, TwoHundredNodesAreListedTestedAndPicked) {
    // Every delay test takes 10 ms in the core; the first fill finds no history.
    writeBehaviour({{"delay_test_ms", 10}, {"delay_range_ms", {40, 900}}});
    openPage();
    waitSettled();

    NodeSelectorSheet *sheet = openSelector();
    ASSERT_NE(sheet, nullptr);
    const NodeSelectorState *s = sheet->state();
    // The members as the core lists them, the automatic group first.
    const std::optional<json> group = runHome(SingboxClashApi::fetchGroupInfo(singbox_tags::kSelector));
    ASSERT_TRUE(group.has_value());
    QStringList coreOrder;
    for (const json &m : (*group)["all"]) coreOrder << QString::fromStdString(m.get<std::string>());
    EXPECT_EQ(s->tags(), coreOrder);
    ASSERT_EQ(s->tags().size(), 201);
    EXPECT_EQ(s->tags().front(), singbox_tags::kAuto);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(s->tags()[i + 1], nodeName(i));
    EXPECT_EQ(s->rateLabel(nodeName(0)), "1x");
    EXPECT_EQ(s->rateLabel(nodeName(1)), "1.5x");
    EXPECT_EQ(sheet->list()->model()->rowCount(), 201);
    // A long list scrolls inside a sheet of at most 65 % of the window.
    EXPECT_LE(sheet->height(), int(page->height() * NodeSelectorSheet::kMaxHeightFraction) + 1);
    EXPECT_GT(sheet->list()->verticalScrollBar()->maximum(), 0);

    std::vector<int> progress;
    QObject::connect(s, &NodeSelectorState::changed, sheet, [&] { progress.push_back(s->tested()); });
    const int delayRequests = int(coreRequests("GET", "/proxies/").size());
    QTest::mouseClick(sheet->testControl(), Qt::LeftButton);
    ASSERT_TRUE(s->testing());
    runUntil([&] { return !s->testing(); });
    EXPECT_EQ(s->tested(), 201);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    for (int i = 0; i < 200; ++i) {
        const std::optional<int> ms = s->latency(nodeName(i));
        ASSERT_TRUE(ms.has_value()) << nodeName(i).toStdString();
        EXPECT_GE(*ms, 40);
        EXPECT_LE(*ms, 900);
        EXPECT_EQ(home->connection().nodeLatency().at(nodeName(i)), ms);
    }
    EXPECT_GE(int(coreRequests("GET", "/proxies/").size()) - delayRequests, 201);

    // Picking a node: the sheet closes, the core's selector and the card follow.
    const QModelIndex row = sheet->list()->model()->index(150, 0);
    const QString picked = s->tags()[150];
    sheet->list()->scrollTo(row);
    runUntil([&] { return sheet->list()->viewport()->rect().contains(sheet->list()->visualRect(row)); });
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, sheet->list()->visualRect(row).center());
    // The card follows at once; the core once the switch is over.
    runUntil([&] { return home->connection().currentNode() == picked && !clock.outsideWorkUnderWay(); });
    EXPECT_EQ(coreSelection(), picked);
    auto *card = page->findChild<NodeCard *>();
    runUntil([&] { return card->model().secondLine == picked; });
}

TEST_F(NodeSelectorCoreTest, ASwitchTheCoreRefusesLeavesTheCardOnTheCoresChoice) {
    writeBehaviour({{"api_status", {{"PUT /proxies", 500}}}, {"delay_range_ms", {40, 900}}});
    openPage();
    waitSettled();
    const QString chosen = coreSelection();
    ASSERT_FALSE(chosen.isEmpty());
    ASSERT_NE(chosen, nodeName(7));

    runHome(home->connection().selectNode(nodeName(7)));
    EXPECT_EQ(home->connection().currentNode(), chosen);
    auto *card = page->findChild<NodeCard *>();
    runUntil([&] { return card->model().secondLine == chosen || card->model().firstLine == chosen; });
}

// Renders the dashboard with its home page offscreen in the light and dark themes,
// connected to the fake core. With QELM_SCREENS_DIR set the pictures are written there
// (docs/screens/ of the repository is made this way); otherwise to a temporary folder.

#include "home_fixture.h"

#include "main.h"
#include "services/panel/auth_service.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/home/home_build_nodes.h"
#include "screens/dash/home/home_build_notices.h"
#include "screens/dash/home/home_build_offline.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/home/node_selector_sheet.h"
#include "components/bottom_sheet.h"
#include "components/pressable.h"
#include "components/rate_chip.h"
#include "platform/navigation.h"
#include "support/label_fit.h"
#include "support/render_support.h"

#include "panel/demo_account.h"
#include "services/offline_cache.h"
#include "services/request.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>

namespace {

class HomeRender : public CoreHomeTest {
protected:
    void TearDown() override {
        render::resetTheme();
        CoreHomeTest::TearDown();
    }
    QString outDir() { return render::outDir(env.path() + QStringLiteral("/screens")); }
    // The cross-fades and slides stand where a screenshot wants them.
    SteppedAnimationClock animations;
    // The dashboard in the light and the dark theme, into <name>_light.png and
    // <name>_dark.png.
    void renderBothThemes(DashboardScreen &dash, const QString &name, QSize size = QSize(440, 780)) {
        for (const bool dark : {false, true}) {
            render::applyTheme(dark);
            dash.resize(size);
            dash.show();
            QApplication::processEvents();
            animations.advance(300); // the headline's cross-fade
            const QImage image = dash.grab().toImage();
            ASSERT_FALSE(image.isNull());
            // The background fades back to the page colour towards the bottom.
            EXPECT_EQ(image.pixelColor(2, image.height() - 2).rgb(), AppTheme::current().background.rgb());
            EXPECT_TRUE(image.save(outDir() + QStringLiteral("/") + name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        }
    }
};

} // namespace

TEST_F(HomeRender, ConnectedHome) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    platform::Preferences::setString("selected_node", "HK 01");
    platform::Preferences::setString("clash_mode", "rule");
    writeBehaviour({{"history", {{"HK 01", json::array({{{"delay", 86}}})}, {"JP 02", json::array({{{"delay", 142}}})}}},
                    {"delays", {{"HK 01", 86}}}});
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    ASSERT_NE(home, nullptr);
    runUntil([&] { return !home->connection().allNodes().isEmpty() && !home->connection().nodeLatency().empty() && !home->connection().latencyLoading(); });
    runHome(home->connection().toggleHttpProxy());
    ASSERT_TRUE(home->connection().httpProxyEnabled());
    renderBothThemes(dash, QStringLiteral("home"));

    // The same dashboard in the window's fixed size, in each language: no label of the
    // connection card, its mode tiles, the node card or the tab bar is cut or faint.
    render::applyTheme(false);
    dash.resize(fit::kWindowWidth, fit::kWindowHeight);
    fit::inEveryLanguage([&](const QString &locale) {
        fit::settle(&dash);
        animations.advance(300); // the headline's cross-fade
        fit::settle(&dash);
        EXPECT_TRUE(fit::fits(&dash, locale + QStringLiteral(" dashboard")));
    });
}

// The landscape arrangements: a phone on its side and a tablet.
TEST_F(HomeRender, LandscapeHome) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    platform::Preferences::setString("selected_node", "HK 01");
    writeBehaviour({{"history", {{"HK 01", json::array({{{"delay", 86}}})}}}, {"delays", {{"HK 01", 86}}}});
    setSubscription({{"reset_day", 12}});
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    runUntil([&] { return !home->connection().allNodes().isEmpty() && !home->connection().nodeLatency().empty() && !home->connection().latencyLoading(); });
    runHome(home->connection().toggleHttpProxy());
    renderBothThemes(dash, QStringLiteral("home_landscape"), QSize(860, 520));
    renderBothThemes(dash, QStringLiteral("home_tablet"), QSize(1180, 760));
}

// An account without a plan: the rocket tile with the offer to buy, on a phone and on a
// tablet.
TEST_F(HomeRender, HomeWithoutAPlan) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    setSubscription({{"plan_id", nullptr}, {"plan", nullptr}, {"expired_at", nullptr}});
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    runUntil([&] { return home->connection().subscribe().has_value() && !home->connection().loading(); });
    renderBothThemes(dash, QStringLiteral("home_no_plan"));
    renderBothThemes(dash, QStringLiteral("home_tablet_no_plan"), QSize(1180, 760));
}

// A plan whose panel lists no servers yet: the node card says so, no core runs.
TEST_F(HomeRender, HomeWithoutServers) {
    setServers(json::array());
    panel.on("GET", "/sub", Answer::text(""));
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    waitUntil([&] { return home->connection().noServers(); });
    renderBothThemes(dash, QStringLiteral("home_no_servers"));
}

// Offline: the panel is away, the page runs on the saved snapshot and says so.
TEST_F(HomeRender, OfflineHome) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    runHome(saveAuthToken(QStringLiteral("render-token")));
    std::vector<json> nodes;
    for (const auto &n : sampleNodes()) nodes.push_back(json(n));
    runHome(OfflineCache::save(nodes, {{"plan_id", 1}, {"u", 21474836480LL}, {"d", 10737418240LL}, {"transfer_enable", 107374182400LL},
                                       {"expired_at", QDateTime::currentSecsSinceEpoch() + 20 * 86400}, {"plan", {{"id", 1}, {"name", "Pro"}}}}));
    panel.stop();
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    runUntil([&] { return PanelSession::instance().offline() && home->connection().offlineCachedAt().has_value() && !home->connection().allNodes().isEmpty(); });
    renderBothThemes(dash, QStringLiteral("home_offline"));

    // The banner's retry reads as drawn on its tint, in both themes.
    auto *banner = dash.findChild<OfflineBanner *>();
    ASSERT_NE(banner, nullptr);
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        fit::settle(&dash);
        const QImage image = dash.grab().toImage();
        QPushButton *retry = banner->reconnectButton();
        EXPECT_GE(render::inkContrast(image, QRect(retry->mapTo(&dash, QPoint(0, 0)), retry->size())), AppTheme::kMinTextContrast)
            << (dark ? "dark" : "light");
    }

    // In the window's fixed size, in each language: the saved time shows whole, also
    // once a retry has come and gone.
    render::applyTheme(false);
    dash.resize(fit::kWindowWidth, fit::kWindowHeight);
    fit::inEveryLanguage([&](const QString &locale) {
        fit::settle(&dash);
        EXPECT_TRUE(fit::fits(&dash, locale + QStringLiteral(" offline dashboard")));
        QTest::mouseClick(banner->reconnectButton(), Qt::LeftButton);
        waitUntil([&] { return !home->connection().reconnecting() && banner->reconnectButton()->isVisible(); });
        fit::settle(&dash);
        EXPECT_TRUE(fit::fits(&dash, locale + QStringLiteral(" offline dashboard after a retry")));
    });
    platform::Sheet::closeAll();
    PanelSession::instance().setOffline(false);
}

// The notices: the carousel, and a notice marked to open by itself shown as a sheet.
TEST_F(HomeRender, NoticeSheet) {
    platform::Preferences::setString("selected_node", "HK 01");
    panel.on("GET", "/api/v1/user/notice/fetch",
             Answer::data(json::array({{{"id", 7}, {"title", "Maintenance on Saturday"}, {"show", 1}, {"tags", json::array({"弹窗"})},
                                        {"updated_at", 1760000000},
                                        {"content", "<p>The <b>Hong Kong</b> nodes are serviced on Saturday from 02:00 to 04:00.</p>"
                                                    "<ul><li>Other regions keep working</li><li>No action is needed</li></ul>"
                                                    "<script>alert(1)</script>"}},
                                       {{"id", 8}, {"title", "New Japan nodes"}, {"show", 1}, {"updated_at", 1760000001}}})));
    DashboardScreen dash;
    dash.resize(440, 780);
    dash.show();
    HomePageState *home = dash.homeState();
    runUntil([&] { return home->notices()->notices().size() == 2 && home->notices()->popupShowing(); });
    runUntil([&] { return !home->connection().allNodes().isEmpty(); });
    platform::Sheet::closeAll();
    runUntil([&] { return !home->notices()->popupShowing(); });
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        home->notices()->pause();
        platform::spawn(showNoticeSheet(&dash, home->notices()->notices()[0]));
        runUntil([] { return !platform::Sheet::openSheets().isEmpty(); });
        animations.advance(600); // what the sheet animates as it opens
        const QImage image = dash.grab().toImage();
        EXPECT_TRUE(image.save(outDir() + (dark ? QStringLiteral("/home_notice_dark.png") : QStringLiteral("/home_notice_light.png"))));
        platform::Sheet::closeAll();
        animations.advance(300);
    }
    platform::Sheet::closeAll();
}

// The home page of the demo account (the fake panel's shipped data set) in Chinese and
// in Japanese: every node of the account, latencies, the system proxy on.
TEST_F(HomeRender, DemoAccountHomeInChineseAndJapanese) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no font with Chinese glyphs; the set-up installs fonts-noto-cjk";
    const auto account = fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile());
    account.install(panel);
    runHome(saveAuthToken(runHome(AuthService::signIn(QString::fromStdString(account.email()),
                                                     QString::fromStdString(account.password())))));
    const json demo = account.snapshot();
    // The pop-up notice was seen on an earlier start.
    QStringList seen;
    for (const json &n : demo["notices"])
        seen << QStringLiteral("%1:%2").arg(n["id"].get<int>()).arg(n["updated_at"].get<qint64>());
    platform::Preferences::setStringList("popup_notices_seen", seen);
    platform::Localization::instance().setLocale(QStringLiteral("zh_CN"));
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    const QString first = QString::fromStdString(demo["servers"][0]["name"].get<std::string>());
    platform::Preferences::setString("selected_node", first);
    writeBehaviour({{"delay_range_ms", {38, 290}}});

    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    ASSERT_NE(home, nullptr);
    // The selector lists the groups and every server of the account.
    const qsizetype servers = qsizetype(demo["servers"].size());
    runUntil([&] { return home->connection().allNodes().size() > servers && !home->connection().latencyLoading() &&
                                       home->connection().nodeLatency().count(first); });
    runHome(home->connection().toggleHttpProxy());
    ASSERT_TRUE(home->connection().httpProxyEnabled());
    renderBothThemes(dash, QStringLiteral("home_demo_zh"));
    platform::Localization::instance().setLocale(QStringLiteral("ja"));
    renderBothThemes(dash, QStringLiteral("home_demo_ja"));
    platform::Localization::instance().setLocale(QStringLiteral("en"));
}

// Without a core: the card says where to put one, with its retry.
TEST_F(HomeRender, HomeWithoutACore) {
    QFile::remove(assetsPath() + QStringLiteral("/core/sing-box"));
    QFile::remove(supportPath() + QStringLiteral("/core"));
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    ASSERT_NE(home, nullptr);
    runUntil([&] { return home->connection().connectionStatus() == HomePageState::ConnectionStatus::failed; });
    renderBothThemes(dash, QStringLiteral("home_no_core"));
}

// Each rate chip of the node list's rows, drawn as the list draws a row at rest and
// under the pointer or the focus, reads on its own tint: the glyphs' most distinct pixel
// against the chip's fill.
static void expectChipsRead(NodeSelectorSheet *sheet) {
    const AppTheme &t = AppTheme::current();
    QListView *list = sheet->list();
    int chips = 0;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (sheet->state()->rateLabel(index.data().toString()).isEmpty()) continue;
        for (const bool hovered : {false, true}) {
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.font = list->font();
            option.rect = QRect(QPoint(0, 0), list->visualRect(index).size());
            option.state = QStyle::State_Enabled | (hovered ? QStyle::State_MouseOver : QStyle::State_None);
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(sheetSurface(t));
            QPainter p(&image);
            list->itemDelegate()->paint(&p, option, index);
            p.end();
            // The chip: the pixels of its fill over the row.
            const QColor under(image.pixel(2, image.height() / 2));
            const QColor fill = AppTheme::composite(RateChip::fillColor(t), under);
            QRect chip;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c(image.pixel(x, y));
                    if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) <= 3)
                        chip |= QRect(x, y, 1, 1);
                }
            ASSERT_FALSE(chip.isEmpty()) << "row " << row;
            EXPECT_GE(render::inkContrast(image, chip), AppTheme::kMinTextContrast)
                << (t.dark ? "dark" : "light") << " row " << row << (hovered ? " under the pointer" : " at rest");
            ++chips;
        }
    }
    EXPECT_GT(chips, 0);
}

// The node selector over the home page, light and dark: open, and with a test of all
// nodes under way (the faster half answered, the rest still walking).
TEST_F(HomeRender, NodeSelector) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    struct Node {
        const char *name;
        double rate;
        int delay;
        bool slow;
    };
    const std::vector<Node> nodes = {
        {"Hong Kong 01", 1.0, 48, false},   {"Hong Kong 02 IPLC", 1.5, 36, true}, {"Japan Tokyo 01", 1.0, 92, false},
        {"Japan Osaka 02", 2.0, 310, true}, {"Singapore 01", 1.0, 128, false},    {"Taiwan Taipei 01", 0.8, 740, true},
        {"US Los Angeles 01", 1.0, 186, false}, {"US San Jose 02", 1.0, 1320, true}, {"Germany Frankfurt 01", 1.0, 233, false},
        {"United Kingdom London 01", 1.0, 0, true},
    };
    json servers = json::array(), history = json::object(), delays = json::object(), testTime = json::object();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = nodes[i];
        servers.push_back({{"type", "shadowsocks"}, {"name", n.name}, {"host", "203.0.113.10"}, {"port", 8388 + int(i)},
                           {"cipher", "aes-256-gcm"}, {"rate", n.rate}});
        if (n.delay > 0) {
            history[n.name] = json::array({{{"delay", n.delay}}});
            delays[n.name] = n.delay;
        }
        // The slow half outlasts the test's time limit.
        testTime[n.name] = n.slow ? 60000 : 20;
    }
    setServers(servers);
    platform::Preferences::setString("selected_node", "Hong Kong 01");
    writeBehaviour({{"history", history}, {"delays", delays}, {"delay_test_ms", testTime}});

    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    ASSERT_NE(home, nullptr);
    runUntil([&] { return home->connection().currentNode() == "Hong Kong 01" && !home->connection().nodeLatency().empty() && !home->connection().latencyLoading() &&
                                       !home->connection().groupNows().isEmpty(); });
    auto save = [&](const QString &name) {
        const QImage image = dash.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(outDir() + QStringLiteral("/") + name));
    };
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        render::applyTheme(dark);
        dash.resize(440, 780);
        dash.show();
        QApplication::processEvents();
        auto *card = dash.findChild<NodeCard *>();
        ASSERT_NE(card, nullptr);
        runUntil([&] { return card->pressable()->isActive(); });
        QTest::mouseClick(card->pressable(), Qt::LeftButton);
        platform::Sheet *sheet = nullptr;
        runUntil([&] {
            for (auto *s : dash.findChildren<platform::Sheet *>())
                if (!s->isFinished()) sheet = s;
            return sheet != nullptr;
        });
        auto *content = qobject_cast<NodeSelectorSheet *>(sheet->content());
        ASSERT_NE(content, nullptr);
        animations.advance(600); // what the sheet animates as it opens
        save(QStringLiteral("node_selector_") + theme + QStringLiteral(".png"));
        expectChipsRead(content);

        QTest::mouseClick(content->testControl(), Qt::LeftButton);
        const int fast = 5;
        runUntil([&] { return content->state()->tested() >= fast; });
        ASSERT_TRUE(content->state()->testing());
        animations.advance(300); // the header's cross-fade
        save(QStringLiteral("node_selector_testing_") + theme + QStringLiteral(".png"));
        // The slow half ends at the test's time limit.
        clock.advance(platform::durations::liveLatencyTimeout() + platform::durations::clashApiLatencyExtra());
        runUntil([&] { return !content->state()->testing(); });
        sheet->finish();
        QApplication::processEvents();
    }
}

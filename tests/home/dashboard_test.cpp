// The dashboard shell's tabs and the home state's lifecycle, without a panel answer.

#include "home_fixture.h"
#include "support/panel_support.h"

#include "components/app_card.h"
#include "components/pressable.h"
#include "components/rate_chip.h"
#include "components/scroll_shadow.h"
#include "components/settings_tiles.h"
#include "platform/window_controller.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/purchase/purchase_page.h"
#include "screens/dash/settings/settings_page.h"
#include "services/tray_service.h"
#include "support/listeners.h"
#include "support/render_support.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The shell without a core: the panel answers nothing useful.
class DashboardTest : public PanelScreenTest {
protected:
    void SetUp() override {
        PanelScreenTest::SetUp();
        // The panel fails every subscription request.
        panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "server error"}}, 500));
    }
    void TearDown() override {
        platform::WindowController::resetForTesting();
        PanelScreenTest::TearDown();
    }
};

} // namespace

TEST_F(DashboardTest, TabsPauseResumeAndRefreshAsTapped) {
    DashboardScreen dash;
    int clashReloads = 0;
    dash.refreshClashMode = [&] { ++clashReloads; };
    HomePageState *home = dash.homeState();
    ASSERT_NE(home, nullptr);
    waitUntil([&] { return home->connection().lastFetchAt().has_value(); });
    const auto first = *home->connection().lastFetchAt();
    const auto interval = platform::durations::homeRefreshInterval();

    // The active tab: nothing at all.
    dash.onTabTapped(0);
    EXPECT_EQ(dash.currentIndex(), 0);
    EXPECT_FALSE(home->noticePaused());

    dash.onTabTapped(1);
    EXPECT_EQ(dash.currentIndex(), 1);
    EXPECT_TRUE(home->noticePaused());
    EXPECT_EQ(clashReloads, 0);

    // Purchase to settings pauses again and reloads the routing mode.
    home->resumeCarousel();
    dash.onTabTapped(2);
    EXPECT_TRUE(home->noticePaused());
    EXPECT_EQ(clashReloads, 1);

    // Back home within the interval (on its last millisecond): no fetch, but the
    // carousel resumes.
    clock.advance(first + interval - 1ms - clock.now());
    dash.onTabTapped(0);
    EXPECT_FALSE(home->noticePaused());
    EXPECT_EQ(*home->connection().lastFetchAt(), first);

    // Once the interval has passed the home page fetches again.
    dash.onTabTapped(1);
    clock.advance(1ms);
    dash.onTabTapped(0);
    EXPECT_EQ(*home->connection().lastFetchAt(), first + interval);
}

TEST_F(DashboardTest, BuyNowSwitchesWithoutPausing) {
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    ASSERT_NE(dash.homePage(), nullptr);
    dash.homePage()->onBuy();
    EXPECT_EQ(dash.currentIndex(), 1);
    // Asked for before the first frame, the purchase page is built at once, with its
    // data; so is the settings page when asked for.
    ASSERT_NE(qobject_cast<PurchasePage *>(dash.page(1)), nullptr);
    EXPECT_NE(qobject_cast<SettingsPage *>(dash.page(2)), nullptr);
    EXPECT_EQ(dash.page(1), dash.findChild<PurchasePage *>());
    EXPECT_FALSE(home->noticePaused());
}

TEST_F(DashboardTest, HidingTheWindowPausesTheCarouselShowingResumesItAndFocusAloneChangesNothing) {
    QWidget window;
    auto *dash = new DashboardScreen(&window);
    (new QVBoxLayout(&window))->addWidget(dash);
    platform::WindowController::instance().setWindow(&window);
    window.resize(400, 647);
    window.show();
    HomePageState *home = dash->homeState();
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->noticePaused());

    // Put away to the tray and brought back.
    window.hide();
    EXPECT_TRUE(home->noticePaused());
    window.show();
    EXPECT_FALSE(home->noticePaused());

    // Another tab holds it still; the application losing and regaining the focus does
    // not let it turn.
    dash->onTabTapped(2);
    EXPECT_TRUE(home->noticePaused());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(home->noticePaused());
}

TEST_F(DashboardTest, AnnouncementsReachTheConnectionWhileAPageLives) {
    const ConnectionController &connection = ConnectionController::instance();
    auto first = std::make_unique<HomePageState>();
    first->initState();
    emit TrayService::events().nodeSwitched(QStringLiteral("HK 01"));
    EXPECT_EQ(connection.currentNode(), QStringLiteral("HK 01"));

    // A newer page shares the connection; the older one's disposal leaves it listening.
    auto second = std::make_unique<HomePageState>();
    second->initState();
    first->dispose();
    emit TrayService::events().nodeSwitched(QStringLiteral("JP 02"));
    EXPECT_EQ(second->connection().currentNode(), QStringLiteral("JP 02"));

    // Without a page the session is over: nothing listens any more.
    second->dispose();
    emit TrayService::events().nodeSwitched(QStringLiteral("US 03"));
    EXPECT_EQ(connection.currentNode(), QStringLiteral("JP 02"));
    EXPECT_EQ(listenerCount(&EngineState::instance(), &EngineState::systemProxyChanged), 0);
    EXPECT_EQ(listenerCount(&EngineState::instance(), &EngineState::coreRestarted), 0);
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::tunToggleRequested), 0);
    EXPECT_EQ(listenerCount(&TrayService::events(), &TrayEvents::nodeSwitched), 0);
}

TEST_F(DashboardTest, AFailedFirstFetchShowsTheErrorText) {
    HomePageState home;
    home.initState();
    waitUntil([&] { return home.connection().error().has_value(); });
    EXPECT_EQ(*home.connection().error(), QStringLiteral("server error"));
    EXPECT_FALSE(home.connection().loading());
    EXPECT_FALSE(home.connection().subscribe().has_value());
    EXPECT_FALSE(home.connection().refreshSpinning());
}

TEST_F(DashboardTest, SettingsActionTileWhileLoadingIgnoresTaps) {
    int taps = 0;
    SettingsActionTile tile(QIcon(), QStringLiteral("Install"), AppTheme::current(), [&] { ++taps; }, true);
    tile.resize(300, 48);
    tile.show();
    EXPECT_FALSE(tile.pressable()->isActive());
    EXPECT_FALSE(tile.spinner()->isHidden());
    EXPECT_TRUE(tile.chevron()->isHidden());
    QTest::mouseClick(tile.pressable(), Qt::LeftButton);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(tile.pressable()->pressValue(), 0.0);
    tile.setLoading(false);
    EXPECT_TRUE(tile.pressable()->isActive());
    QTest::mouseClick(tile.pressable(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    SettingsInfoTile info(QIcon(), QStringLiteral("Version"), QStringLiteral("1.2.3"), AppTheme::current());
    EXPECT_EQ(info.value(), QStringLiteral("1.2.3"));
}

TEST_F(DashboardTest, ScrollShadowShowsBandsOnlyWhereContentLies) {
    struct Case {
        int rows;
        int scrollTo; // -1: the end
        double top;
        double bottom;
    };
    const Case cases[] = {{2, 0, 0.0, 0.0}, {60, 0, 0.0, 1.0}, {60, -1, 1.0, 0.0}, {60, 10, 1.0, 1.0}};
    for (const Case &c : cases) {
        auto *list = new QListWidget;
        for (int i = 0; i < c.rows; ++i) list->addItem(QStringLiteral("row %1").arg(i));
        ScrollShadow shadow(list, Qt::white);
        shadow.resize(200, 300);
        shadow.show();
        QApplication::processEvents();
        QScrollBar *bar = list->verticalScrollBar();
        bar->setValue(c.scrollTo < 0 ? bar->maximum() : c.scrollTo);
        QApplication::processEvents();
        EXPECT_EQ(shadow.topOpacity(), c.top) << c.rows << " " << c.scrollTo;
        EXPECT_EQ(shadow.bottomOpacity(), c.bottom) << c.rows << " " << c.scrollTo;
    }
}

TEST_F(DashboardTest, RateChipGrowsWithItsFontSize) {
    RateChip small(QStringLiteral("1.5x"), 10.5);
    RateChip large(QStringLiteral("1.5x"), 16);
    EXPECT_GT(large.sizeHint().width(), small.sizeHint().width());
    EXPECT_GT(large.sizeHint().height(), small.sizeHint().height());
}

// The tab bar's labels as drawn, the chosen one and the others, read on the bar in both
// themes: the glyphs' most distinct pixel against the bar.
TEST_F(DashboardTest, TheTabLabelsReadAsDrawnInBothThemes) {
    DashboardScreen dash;
    dash.resize(400, 647);
    dash.show();
    QWidget *bar = dash.findChild<QWidget *>(QStringLiteral("tabBar"));
    ASSERT_NE(bar, nullptr);
    const QList<Pressable *> tabs = bar->findChildren<Pressable *>();
    ASSERT_EQ(tabs.size(), 3);
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        const QImage image = dash.grab().toImage();
        for (Pressable *tab : tabs) {
            // The label's line under the icon of the tab's item.
            QWidget *item = tab->findChild<QWidget *>();
            ASSERT_NE(item, nullptr);
            const QRect label(item->mapTo(&dash, QPoint(0, 36)), QSize(item->width(), 16));
            EXPECT_GE(render::inkContrast(image, label), AppTheme::kMinTextContrast) << (dark ? "dark" : "light") << " tab at " << label.x();
        }
    }
    render::resetTheme();
}

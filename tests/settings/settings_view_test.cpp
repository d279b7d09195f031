// The settings tab's view: the rows it shows for a panel kind, the picker following the
// state, logout ending on the sign-in screen, rows kept through theme changes, the
// switch's slide and pull to refresh.
#include "settings_fixture.h"

#include "components/app_switch.h"
#include "components/mode_picker.h"
#include "components/payment_address_box.h"
#include "components/pull_refresh.h"
#include "components/segmented_control.h"
#include "components/settings_tiles.h"
#include "platform/navigation.h"
#include "screens/auth/login.h"
#include "screens/dash/settings/settings_page.h"
#include "services/theme_prefs.h"
#include "support/animation_clock.h"
#include "support/render_support.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// The timers of `root` and of every object under it that fire more often than once a
// second, by the class of their object.
QStringList frameTimers(QObject *root) {
    QStringList found;
    QList<QObject *> objects = root->findChildren<QObject *>();
    objects.prepend(root);
    for (QObject *o : objects)
        for (const auto &timer : QAbstractEventDispatcher::instance()->registeredTimers(o))
            if (timer.interval < 1000) found << QString::fromLatin1(o->metaObject()->className());
    return found;
}

} // namespace

TEST_F(SettingsTest, PageShowsTheRowsOfThePanelKind) {
    registerAllPages();
    useConfig({{"backend_type", "XBoard"}, {"show_traffic_log", "false"}, {"show_ticket", "true"}});
    setUserInfo({{"email", "a@b.c"}, {"balance", 250}});
    SettingsPage page(connection(), browser);
    const QStringList rows = page.visibleRowTitles();
    EXPECT_TRUE(rows.contains(tr("redeem.title")));
    EXPECT_TRUE(rows.contains(tr("settings.my_tickets")));
    EXPECT_FALSE(rows.contains(tr("settings.traffic_log")));
    EXPECT_FALSE(rows.contains(tr("sessions.title")));
    EXPECT_FALSE(rows.contains(tr("settings.auto_renewal")));
    EXPECT_FALSE(rows.contains(tr("settings.debug_log")));
    waitUntil([&] { return !page.state()->userLoading() && page.state()->mode().has_value(); });
    EXPECT_EQ(page.modePicker()->modes(), (QStringList{"rule", "global"}));
    EXPECT_EQ(page.modePicker()->selectedIndex(), 0);
}

// No browser took the website: its address shows under the rows with a copy button, as
// the payment sheets show theirs; opened from there, the box goes.
TEST_F(SettingsTest, TheWebsiteNoBrowserTookShowsItsAddressToCopy) {
    useConfig({{"website_url", "https://example.org/help?lang=en"}});
    SettingsPage page(connection(), browser);
    ToastLog shown;
    shown.watch(page.state());
    page.resize(400, 760);
    page.show();
    openerWorks = false;
    runTask(page.state()->openWebsite());
    PaymentAddressBox *box = page.websiteAddressBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->addressText(), QStringLiteral("https://example.org/help?lang=en"));
    EXPECT_TRUE(shown.items.empty()) << "the box says it";
    waitUntil([&] { return box->isVisible(); });

    QTest::mouseClick(box->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.org/help?lang=en"));
    EXPECT_TRUE(shown.has(ToastKind::success, tr("settings.website_address_copied")));
    // Still no browser: said, and the box stays.
    QTest::mouseClick(box->openButton(), Qt::LeftButton);
    EXPECT_TRUE(shown.has(ToastKind::error, tr("settings.browser_failed")));
    EXPECT_EQ(page.websiteAddressBox(), box);

    openerWorks = true;
    QTest::mouseClick(box->openButton(), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 3);
    EXPECT_EQ(page.websiteAddressBox(), nullptr);
}

// The box's buttons stand side by side where both fit and one under the other where they
// do not, so a box of long labels never makes the page wider than the window.
TEST_F(SettingsTest, TheAddressBoxStacksItsButtonsWhereTheyDoNotFitSideBySide) {
    PaymentAddressBox box(QUrl(QStringLiteral("https://example.org/")), QStringLiteral("title"), {}, {});
    box.show();
    const auto sideBySide = [&] { return box.openButton()->y() == box.copyButton()->y(); };
    const QSize wide = box.sizeHint();
    box.resize(wide);
    waitUntil(sideBySide);
    ASSERT_LT(box.minimumSizeHint().width(), wide.width());
    box.resize(box.minimumSizeHint().width(), wide.height() * 2);
    waitUntil([&] { return box.openButton()->y() >= box.copyButton()->geometry().bottom(); });
    EXPECT_LE(box.openButton()->geometry().right(), box.width());
    box.resize(wide.width(), box.height());
    waitUntil(sideBySide);
}

TEST_F(SettingsTest, LogoutEndsOnTheSignInScreen) {
    runTask(saveAuthToken(QStringLiteral("tok")));
    platform::Navigator nav;
    running = true;
    engine.fail("clearSystemProxy", std::runtime_error("no desktop proxy settings"));
    auto *page = new SettingsPage(connection(), browser);
    nav.setHome(page);
    runTask(page->state()->handleLogout());
    waitUntil([&] { return qobject_cast<LoginScreen *>(nav.top()) != nullptr; });
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(stops(), 1);
}

TEST_F(SettingsTest, EveryRowHasItsIconAndThemeChangesKeepTheRows) {
    registerAllPages();
    useConfig({{"backend_type", "XiaoV2Board"}, {"show_traffic_log", "true"}, {"show_ticket", "true"}, {"crisp_id", "site"}});
    setUserInfo({{"email", "a@b.c"}, {"balance", 250}, {"auto_renewal", 0}});
    SettingsPage page(connection(), browser);
    page.resize(400, 900);
    page.show();
    waitUntil([&] { return !page.state()->userLoading(); });
    const auto rows = page.allRows();
    EXPECT_GE(rows.size(), 17u);
    for (const auto &row : rows) EXPECT_TRUE(row.hasIcon) << row.title.toStdString();

    AppSwitch *renewal = page.renewalSwitch();
    SegmentedControl *theme = page.themePicker();
    const QList<SettingsActionTile *> tiles = page.findChildren<SettingsActionTile *>();
    render::applyTheme(true);
    EXPECT_EQ(page.renewalSwitch(), renewal);
    EXPECT_EQ(page.themePicker(), theme);
    EXPECT_EQ(page.findChildren<SettingsActionTile *>(), tiles);
    EXPECT_TRUE(page.footer()->styleSheet().contains(AppTheme::current().onSurfaceMuted.name()));
    render::resetTheme();

    // A tap on the theme picker slides its thumb instead of rebuilding the row.
    theme->tap(2);
    waitUntil([&] { return theme->thumbPosition() == 2.0; });
    EXPECT_EQ(page.themePicker(), theme);
    runTask(ThemePrefs::set(ThemeMode::system));
}

TEST_F(SettingsTest, SwitchSlidesToItsNewStateWhileShown) {
    SteppedAnimationClock animations;
    AppSwitch shown([] {});
    shown.show();
    shown.set(false, true);
    shown.set(true, true);
    EXPECT_LT(shown.knobPosition(), 1.0);
    animations.advance(AppSwitch::kSlideMs - 1);
    EXPECT_LT(shown.knobPosition(), 1.0);
    animations.advance(1);
    EXPECT_EQ(shown.knobPosition(), 1.0);

    AppSwitch hidden([] {});
    hidden.set(true, true);
    EXPECT_EQ(hidden.knobPosition(), 1.0);
}

TEST_F(SettingsTest, PullingDownReloadsTheAccountAndTheMode) {
    setUserInfo({{"email", "a@b.c"}, {"balance", 250}});
    SettingsPage page(connection(), browser);
    waitUntil([&] { return !page.state()->userLoading() && page.state()->mode().has_value(); });
    const size_t before = panel.count("GET", "/api/v1/user/info");
    setUserInfo({{"email", "new@b.c"}, {"balance", 990}});
    runTask(page.pullToRefresh()->refresh());
    EXPECT_EQ(panel.count("GET", "/api/v1/user/info"), before + 1);
    EXPECT_EQ(page.state()->emailText(), QStringLiteral("new@b.c"));
    EXPECT_EQ(page.pullToRefresh()->phase(), PullToRefresh::Phase::done);
}

// A pull that could not read the account says so, as the home refresh does: the header
// shows the failure and a toast the reason; the account's values stay.
TEST_F(SettingsTest, PullingDownSaysWhyTheAccountCouldNotBeRead) {
    const struct {
        const char *name;
        Answer answer;
        QString reason;
    } cases[] = {
        {"the panel's refusal", Answer::json({{"message", "Panel is down"}}, 500), QStringLiteral("Panel is down")},
        {"an answer without an account", Answer::data("maintenance"), tr("common.load_failed")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setUserInfo({{"email", "a@b.c"}, {"balance", 250}});
        SettingsPage page(connection(), browser);
        toasts = {};
        toasts.watch(page.state());
        waitUntil([&] { return !page.state()->userLoading() && page.state()->mode().has_value(); });
        panel.on("GET", "/api/v1/user/info", c.answer);
        runTask(page.pullToRefresh()->refresh());
        EXPECT_EQ(page.pullToRefresh()->phase(), PullToRefresh::Phase::failed);
        EXPECT_TRUE(toasts.has(ToastKind::error, tr("settings.refresh_failed", {c.reason}))) << toasts.size();
        EXPECT_EQ(page.state()->balanceText(), QStringLiteral("¥2.50"));
    }
}

TEST_F(SettingsTest, TheShownPageRunsNoFrameTimerOnceLoadedAndPullingTurnsItsSpinnerOnlyWhileRefreshing) {
    setUserInfo({{"email", "a@b.c"}, {"balance", 250}});
    SettingsPage page(connection(), browser);
    page.resize(400, 900);
    page.show();
    waitUntil([&] { return !page.state()->userLoading() && page.state()->mode().has_value(); });
    EXPECT_EQ(frameTimers(&page), QStringList()) << "the tab costs nothing while it only stands there";

    // A refresh turns the spinner; once it is over nothing ticks again.
    auto *pull = page.pullToRefresh();
    auto refresh = pull->refresh();
    EXPECT_EQ(pull->phase(), PullToRefresh::Phase::refreshing);
    EXPECT_TRUE(frameTimers(&page).contains(QStringLiteral("ActivitySpinner")));
    runTask(std::move(refresh));
    waitUntil([&] { return pull->phase() == PullToRefresh::Phase::idle; });
    EXPECT_EQ(frameTimers(&page), QStringList());
}

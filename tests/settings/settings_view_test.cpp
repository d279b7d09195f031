// The settings tab's view: the rows it shows for a panel kind, the picker following the
// state, and logout ending on the sign-in screen.
#include "settings_fixture.h"

#include "components/mode_picker.h"
#include "platform/navigation.h"
#include "screens/auth/login.h"
#include "screens/dash/settings/settings_page.h"

TEST_F(SettingsTest, PageShowsTheRowsOfThePanelKind) {
    registerAllPages();
    useConfig({{"backend_type", "XBoard"}, {"show_traffic_log", "false"}, {"show_ticket", "true"}});
    setUserInfo({{"email", "a@b.c"}, {"balance", 250}});
    SettingsPage page(engine(false));
    const QStringList rows = page.visibleRowTitles();
    EXPECT_TRUE(rows.contains(tr("redeem.title")));
    EXPECT_TRUE(rows.contains(tr("settings.my_tickets")));
    EXPECT_FALSE(rows.contains(tr("settings.traffic_log")));
    EXPECT_FALSE(rows.contains(tr("sessions.title")));
    EXPECT_FALSE(rows.contains(tr("settings.auto_renewal")));
    EXPECT_FALSE(rows.contains(tr("settings.debug_log")));
    ASSERT_TRUE(waitUntil([&] { return !page.state()->userLoading() && page.state()->mode().has_value(); }));
    EXPECT_EQ(page.modePicker()->modes(), (QStringList{"rule", "global"}));
    EXPECT_EQ(page.modePicker()->selectedIndex(), 0);
}

TEST_F(SettingsTest, LogoutEndsOnTheSignInScreen) {
    runTask(saveAuthToken(QStringLiteral("tok")));
    platform::Navigator nav;
    SettingsEngineOps ops = engine(true);
    ops.clearSystemProxy = []() -> QCoro::Task<void> {
        throw std::runtime_error("no desktop proxy settings");
        co_return;
    };
    auto *page = new SettingsPage(ops);
    nav.setHome(page);
    runTask(page->state()->handleLogout());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginScreen *>(nav.top()) != nullptr; }));
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(stops, 1);
}

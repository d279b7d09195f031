// Renders the dashboard with its home page offscreen in the light and dark themes,
// connected to the fake core. With QELM_SCREENS_DIR set the pictures are written there
// (docs/screens/ of the repository is made this way); otherwise to a temporary folder.

#include "home_fixture.h"

#include "main.h"
#include "services/panel/auth_service.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/home/home_page.h"
#include "support/render_support.h"

#include "panel/demo_account.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>

namespace {

class HomeRender : public CoreHomeTest {
protected:
    void TearDown() override {
        render::resetTheme();
        CoreHomeTest::TearDown();
    }
    QString outDir() { return render::outDir(env.path() + QStringLiteral("/screens")); }
    // The dashboard in the light and the dark theme, into <name>_light.png and
    // <name>_dark.png.
    void renderBothThemes(DashboardScreen &dash, const QString &name) {
        for (const bool dark : {false, true}) {
            render::applyTheme(dark);
            dash.resize(440, 780);
            dash.show();
            QApplication::processEvents();
            const QImage image = dash.grab().toImage();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.pixelColor(2, image.height() / 2).rgb(), AppTheme::current().background.rgb());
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
    ASSERT_TRUE(waitUntil([&] { return !home->allNodes().isEmpty() && !home->nodeLatency().empty() && !home->latencyLoading(); }, 20s));
    runTask(home->toggleHttpProxy());
    ASSERT_TRUE(home->httpProxyEnabled());
    renderBothThemes(dash, QStringLiteral("home"));
}

// The home page of the demo account (the fake panel's shipped data set) in Chinese:
// every node of the account, latencies, the system proxy on.
TEST_F(HomeRender, DemoAccountHomeInChinese) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no font with Chinese glyphs; the set-up installs fonts-noto-cjk";
    const auto account = fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile());
    account.install(panel);
    runTask(saveAuthToken(runTask(AuthService::signIn(QString::fromStdString(account.email()),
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
    ASSERT_TRUE(waitUntil([&] { return home->allNodes().size() > servers && !home->latencyLoading() &&
                                       home->nodeLatency().count(first); }, 20s));
    runTask(home->toggleHttpProxy());
    ASSERT_TRUE(home->httpProxyEnabled());
    renderBothThemes(dash, QStringLiteral("home_demo_zh"));
}

// Without a core: the card says where to put one, with its retry.
TEST_F(HomeRender, HomeWithoutACore) {
    QFile::remove(assetsPath() + QStringLiteral("/core/sing-box"));
    QFile::remove(supportPath() + QStringLiteral("/core"));
    DashboardScreen dash;
    HomePageState *home = dash.homeState();
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(waitUntil([&] { return home->connectionStatus() == HomePageState::ConnectionStatus::failed; }, 20s));
    renderBothThemes(dash, QStringLiteral("home_no_core"));
}

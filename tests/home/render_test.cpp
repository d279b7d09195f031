// Renders the dashboard with its home page offscreen in the light and dark themes,
// connected to the fake core. With QELM_SCREENS_DIR set the pictures are written there
// (docs/screens/ of the repository is made this way); otherwise to a temporary folder.

#include "home_fixture.h"

#include "main.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/home/home_page.h"
#include "support/render_support.h"

#include <QApplication>
#include <QDir>
#include <QImage>

namespace {

class HomeRender : public CoreHomeTest {
protected:
    void TearDown() override {
        render::resetTheme();
        CoreHomeTest::TearDown();
    }
    QString outDir() { return render::outDir(env.path() + QStringLiteral("/screens")); }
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
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        dash.resize(440, 780);
        dash.show();
        QApplication::processEvents();
        const QImage image = dash.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(2, image.height() / 2).rgb(), AppTheme::current().background.rgb());
        EXPECT_TRUE(image.save(outDir() + (dark ? QStringLiteral("/home_dark.png") : QStringLiteral("/home_light.png"))));
    }
}

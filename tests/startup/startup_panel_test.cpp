// The first screen against a local fake panel: reachable, reachable only on retry,
// and a saved token that needs no request at all.
#include "startup_support.h"

#include "fakes/panel/fake_panel.h"
#include "preference_keys.h"
#include "services/startup_gate.h"

#include <QCloseEvent>
#include <QThreadPool>

using fakepanel::Answer;
using fakepanel::FakePanel;

namespace {
const std::string kProbe = "/api/v1/guest/comm/config";

class PanelStartupTest : public StartupTest {};

// `held`: the answer waits until that gate opens.
void answerProbe(FakePanel &panel, std::shared_ptr<fakepanel::Gate> held = {}) {
    nlohmann::json data = {{"is_email_verify", 0}, {"app_description", "panel"}};
    panel.on("GET", kProbe, Answer::data(data).until(std::move(held)));
}
} // namespace

TEST_F(PanelStartupTest, ReachablePanelGivesSignIn) {
    FakePanel panel;
    answerProbe(panel);
    usePanelAt(QString::fromStdString(panel.url()));
    // As the application's start holds it: what waits for the first frame.
    startup_gate::hold();
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    EXPECT_EQ(state.screen(), AppScreenState::unauth);
    const QString line = QStringLiteral("^\\[Startup\\] signed out, API: %1, \\d+ ms$")
                             .arg(QRegularExpression::escape(QString::fromStdString(panel.url())));
    EXPECT_EQ(logLines(line).size(), 1) << LogBuffer::instance().exportText().toStdString();

    // The route found is sealed in the background once the first frame is on screen:
    // not before it (a seal under way would be on the worker threads).
    QThreadPool::globalInstance()->waitForDone();
    SteppedClock::settle();
    EXPECT_FALSE(prefs::apiRouteCache.read().has_value()) << "sealed before the first frame";
    // Quitting before that frame still keeps it.
    state.initState();
    EXPECT_EQ(runTask(platform::requestAppExit()), platform::AppExitResponse::exit);
    resetRequestStateForTesting();
    EXPECT_TRUE(runTask(restoreApiRoute()));
    EXPECT_EQ(PanelSession::instance().apiBase(), QString::fromStdString(panel.url()));
}

TEST_F(PanelStartupTest, RetryFindsThePanelOnceItAnswers) {
    const int port = closedLoopbackPort();
    usePanelAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    ASSERT_EQ(state.screen(), AppScreenState::error);

    fakepanel::Options options;
    options.port = port;
    FakePanel panel(options);
    answerProbe(panel);
    runTask(state.retryBootstrap());
    EXPECT_EQ(state.screen(), AppScreenState::unauth);
    EXPECT_EQ(engine.count(QStringLiteral("clearSystemProxy")), 1) << "the retry does not run the local initialisation again";
}

TEST_F(PanelStartupTest, SavedTokenShowsDashboardWithoutWaitingForAnyRequest) {
    FakePanel panel;
    // A panel that has not answered: the first screen is chosen without it.
    auto answer = std::make_shared<fakepanel::Gate>();
    answerProbe(panel, answer);
    usePanelAt(QString::fromStdString(panel.url()));
    runTask(saveAuthToken(QStringLiteral("token-1")));

    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    EXPECT_FALSE(answer->isOpen());
    EXPECT_EQ(state.screen(), AppScreenState::auth);
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] signed in, API: pending, \\d+ ms$")).size(), 1);
    // The background refresh then looks for the API base.
    waitUntil([&] { return panel.count("GET", kProbe) >= 1; });
    answer->open();
    waitUntil([] { return PanelSession::instance().apiBase().has_value(); });
}

TEST_F(PanelStartupTest, SilentLaunchOfASignedInUserKeepsTheWindowHiddenAndHidesTheDock) {
    installHost();
    runTask(saveAuthToken(QStringLiteral("token-1")));
    LaunchAtLogin::launchedSilently = true;
    engine.step(QStringLiteral("setUpTray")).hold();
    StartupAppState state(connection(), engine);
    runTask(state.bootstrap());
    EXPECT_EQ(state.screen(), AppScreenState::auth);
    // No frame comes: the tray is set up at once, and the dock icon goes once it exists.
    waitUntil([&] { return engine.step(QStringLiteral("setUpTray")).calls == 1; });
    EXPECT_EQ(std::count(hostCalls.begin(), hostCalls.end(), QStringLiteral("hideDock")), 0);
    engine.step(QStringLiteral("setUpTray")).release();
    waitUntil([&] { return std::count(hostCalls.begin(), hostCalls.end(), QStringLiteral("hideDock")) == 1; });
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(LaunchAtLogin::launchedSilently);
    EXPECT_EQ(logLines(QStringLiteral("^\\[Startup\\] silent launch finished, state: auth$")).size(), 1);
}

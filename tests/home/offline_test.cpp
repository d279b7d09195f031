// Offline mode against the fake panel: the panel goes away and comes back by itself
// within one reconnect tick, a returning panel that refuses the token ends the session,
// and without a snapshot the card says so while the reconnect timer keeps trying.

#include "scripted_engine.h"

#include "platform/navigation.h"
#include "screens/dash/home/home_build_offline.h"
#include "services/offline_cache.h"
#include "services/panel_session.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr char kOfflineToken[] = "offline-session-token";

} // namespace

class OfflineTest : public ScriptedHomeTest {
protected:
    void SetUp() override {
        ScriptedHomeTest::SetUp();
        runTask(saveAuthToken(QString::fromLatin1(kOfflineToken)));
        watchSecrets({QString::fromLatin1(kOfflineToken)});
        panel.on("GET", "/api/v1/user/info", Answer::data({{"email", "user@example.com"}}));
        // A reconnect looks for the panel at its configured address.
        api_config::setOverrideForTesting(QStringLiteral("fallback_api"), QString::fromStdString(panel.url()));
    }
    void TearDown() override {
        PanelSession::instance().setOffline(false);
        ScriptedHomeTest::TearDown();
    }
    // A snapshot of the sample nodes with a plan, saved now.
    QDateTime saveSnapshot() {
        std::vector<json> nodes;
        for (const auto &n : sampleNodes()) nodes.push_back(json(n));
        const json sub = {{"plan_id", 1}, {"token", "t"}, {"expired_at", QDateTime::currentSecsSinceEpoch() + 86400}};
        runTask(OfflineCache::save(nodes, sub));
        return runTask(OfflineCache::load())->savedAt;
    }
};

TEST_F(OfflineTest, APanelThatGoesAwayAndComesBackIsFollowedWithinOneTick) {
    const QDateTime savedAt = saveSnapshot();
    const int port = panel.port();
    panel.stop();
    openHome();
    waitConnected();
    runUntil([&] { return PanelSession::instance().offline() && state->connection().offlineCachedAt().has_value(); });
    // The banner's time is the snapshot's; the core runs on the cached nodes.
    EXPECT_EQ(state->connection().offlineCachedAtText(), OfflineCache::formatTime(savedAt));
    EXPECT_TRUE(state->connection().reconnectTimerRunning());
    EXPECT_TRUE(state->connection().coreRunning());
    EXPECT_EQ(engine.count("stop"), 0);

    // The user's attempt while the panel is still away says so; the page stays offline.
    runTask(state->connection().reconnect());
    EXPECT_TRUE(hasToast(ToastKind::warning, tr("offline.reconnect_failed")));
    EXPECT_TRUE(PanelSession::instance().offline());
    EXPECT_FALSE(state->connection().reconnecting());

    // The panel comes back on its address: the next tick brings the page online.
    FakePanel back(fakepanel::Options{.port = port});
    back.setDefault(Answer::json({{"message", "not scripted"}}, 404));
    back.on("GET", "/api/v1/guest/comm/config", Answer::data(json::object()));
    back.on("GET", "/api/v1/user/info", Answer::data({{"email", "user@example.com"}}));
    back.on("GET", "/api/v1/user/notice/fetch", Answer::data(json::array()));
    setSubscription(json::object(), &back);
    setServers(servers(), &back);
    const auto since = clock.now();
    const auto tick = platform::durations::homeReconnectInterval();
    runUntil([&] { return hasToast(ToastKind::success, tr("offline.reconnected")); });
    EXPECT_LE(clock.now() - since, tick) << "not within one tick";
    EXPECT_FALSE(PanelSession::instance().offline());
    EXPECT_FALSE(state->connection().offlineCachedAt().has_value());
    EXPECT_FALSE(state->connection().reconnectTimerRunning());
    EXPECT_TRUE(logged("[Home] back online"));
    // The subscription comes from the panel again.
    runUntil([&] { return state->connection().fetchedOnline(); });
    EXPECT_GE(back.count("GET", "/api/v1/user/getSubscribe"), 1u);
    drainChain();
}

// The pointer on the banner, through the window as a real click goes: its Retry button
// takes its own click (a reconnect, no sheet); anywhere else the banner opens its sheet.
TEST_F(OfflineTest, TheBannersRetryButtonTakesItsOwnClick) {
    saveSnapshot();
    panel.stop();
    openHome();
    waitConnected();
    runUntil([&] { return PanelSession::instance().offline() && state->connection().offlineCachedAt().has_value(); });
    QWidget window;
    window.resize(400, 120);
    auto *banner = new OfflineBanner(state.get(), &window);
    banner->setGeometry(10, 10, 380, 90);
    banner->refresh(HomeLook{AppTheme::current(), AppTheme::current().dark, 1.0});
    window.show();
    waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    auto clickAt = [&](QWidget *w, QPoint at) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, w->mapTo(&window, at));
    };

    QPushButton *retry = banner->reconnectButton();
    ASSERT_TRUE(retry->isVisible());
    clickAt(retry, retry->rect().center());
    runUntil([&] { return hasToast(ToastKind::warning, tr("offline.reconnect_failed")); });
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty()) << "the click on Retry opened the sheet";

    QLabel *line = banner->line();
    clickAt(line, QPoint(4, line->height() / 2));
    runUntil([] { return !platform::Sheet::openSheets().isEmpty(); });
    platform::Sheet::closeAll();
    runUntil([&] { return !state->connection().reconnecting(); });
}

TEST_F(OfflineTest, AReturningPanelThatRefusesTheTokenEndsTheSession) {
    saveSnapshot();
    panel.on("GET", "/api/v1/user/info", Answer::json({{"message", "token expired"}}, 403));
    QSignalSpy expired(&PanelSession::instance(), &PanelSession::expired);
    // Offline from the start: the snapshot is shown and an attempt follows at once.
    PanelSession::instance().setOffline(true);
    openHome();
    runUntil([&] { return expired.count() > 0; });
    EXPECT_TRUE(logged("[Home] session expired after reconnect"));
    EXPECT_FALSE(state->connection().reconnectTimerRunning());
    EXPECT_FALSE(hasToast(ToastKind::success, tr("offline.reconnected")));
    drainChain();
}

TEST_F(OfflineTest, WithoutASnapshotTheCardSaysSoAndTheTimerRuns) {
    runTask(OfflineCache::clear());
    panel.stop();
    PanelSession::instance().setOffline(true);
    openHome();
    runUntil([&] { return state->connection().error().has_value(); });
    EXPECT_EQ(*state->connection().error(), tr("offline.cache_unavailable"));
    EXPECT_FALSE(state->connection().loading());
    EXPECT_TRUE(state->connection().reconnectTimerRunning());
    EXPECT_TRUE(logged("[Home] offline snapshot unavailable"));
    EXPECT_EQ(state->connection().offlineCachedAtText(), QStringLiteral("—"));
    // Its ticks look for the panel again, silently while it stays away.
    const int probes = logCount(QStringLiteral("[API] all candidates unavailable"));
    const auto since = clock.now();
    const auto tick = platform::durations::homeReconnectInterval();
    runUntil([&] { return logCount(QStringLiteral("[API] all candidates unavailable")) > probes && !state->connection().reconnecting(); });
    EXPECT_LE(clock.now() - since, tick);
    EXPECT_TRUE(PanelSession::instance().offline());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(engine.count("connect"), 0);
}

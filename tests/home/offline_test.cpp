// Offline mode against the fake panel: the panel goes away and comes back by itself
// within one reconnect tick, a returning panel that refuses the token ends the session,
// and without a snapshot the card says so while the reconnect timer keeps trying.

#include "scripted_engine.h"

#include "services/offline_cache.h"
#include "services/panel_session.h"

#include <QElapsedTimer>
#include <QSignalSpy>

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
    ASSERT_TRUE(waitUntil([&] { return PanelSession::instance().offline() && state->connection().offlineCachedAt().has_value(); }, 20s));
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
    QElapsedTimer since;
    since.start();
    const auto tick = platform::durations::homeReconnectInterval();
    ASSERT_TRUE(waitUntil([&] { return hasToast(ToastKind::success, tr("offline.reconnected")); }, tick + 20s));
    EXPECT_LT(since.elapsed(), tick.count() + 15000) << "not within one tick";
    EXPECT_FALSE(PanelSession::instance().offline());
    EXPECT_FALSE(state->connection().offlineCachedAt().has_value());
    EXPECT_FALSE(state->connection().reconnectTimerRunning());
    EXPECT_TRUE(logged("[Home] back online"));
    // The subscription comes from the panel again.
    ASSERT_TRUE(waitUntil([&] { return state->connection().fetchedOnline(); }, 20s));
    EXPECT_GE(back.count("GET", "/api/v1/user/getSubscribe"), 1u);
    drainChain();
}

TEST_F(OfflineTest, AReturningPanelThatRefusesTheTokenEndsTheSession) {
    saveSnapshot();
    panel.on("GET", "/api/v1/user/info", Answer::json({{"message", "token expired"}}, 403));
    QSignalSpy expired(&PanelSession::instance(), &PanelSession::expired);
    // Offline from the start: the snapshot is shown and an attempt follows at once.
    PanelSession::instance().setOffline(true);
    openHome();
    ASSERT_TRUE(waitUntil([&] { return expired.count() > 0; }, 20s));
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
    ASSERT_TRUE(waitUntil([&] { return state->connection().error().has_value(); }, 20s));
    EXPECT_EQ(*state->connection().error(), tr("offline.cache_unavailable"));
    EXPECT_FALSE(state->connection().loading());
    EXPECT_TRUE(state->connection().reconnectTimerRunning());
    EXPECT_TRUE(logged("[Home] offline snapshot unavailable"));
    EXPECT_EQ(state->connection().offlineCachedAtText(), QStringLiteral("—"));
    // Its ticks look for the panel again, silently while it stays away.
    const int probes = logCount(QStringLiteral("[API] all candidates unavailable"));
    const auto tick = platform::durations::homeReconnectInterval();
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("[API] all candidates unavailable")) > probes && !state->connection().reconnecting(); }, tick * 3));
    EXPECT_TRUE(PanelSession::instance().offline());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(engine.count("connect"), 0);
}

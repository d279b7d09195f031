// Fault drills: the panel failing in every way it can while the home page runs (HTML,
// JSON cut short, wrong types, a huge body, a body that drips in, the panel gone and
// back), and the core killed under a connected page. Each drill checks that nothing the
// user had is lost (the sign-in token, the offline snapshot, the saved node, the
// preferences) and that the page shows where it stands.

#include "scripted_engine.h"

#include "services/offline_cache.h"
#include "services/request.h"
#include "support/drip_server.h"

#include "platform/preferences.h"

#include <csignal>

namespace {

const QString kToken = QStringLiteral("drill-token-5be0c1");

// What the user had before the fault.
struct Kept {
    std::vector<json> snapshotNodes;
    std::optional<QString> selectedNode;
    bool promptDeclined = false;
};

} // namespace

class FaultDrill : public ScriptedHomeTest {
protected:
    void SetUp() override {
        ScriptedHomeTest::SetUp();
        watchSecrets({kToken});
        // Both nodes answer, so the saved node is kept.
        engine.delays = {{QStringLiteral("HK 01"), 80}, {QStringLiteral("JP 02"), 120}};
        runHome(saveAuthToken(kToken));
        for (const auto &n : sampleNodes()) kept.snapshotNodes.push_back(json(n));
        const json sub = {{"plan_id", 1}, {"expired_at", QDateTime::currentSecsSinceEpoch() + 86400}};
        runHome(OfflineCache::save(kept.snapshotNodes, sub));
        platform::Preferences::setString(QStringLiteral("selected_node"), QStringLiteral("JP 02"));
        platform::Preferences::setBool(QStringLiteral("daemon_prompt_declined"), true);
        kept.selectedNode = QStringLiteral("JP 02");
        kept.promptDeclined = true;
    }

    // Mid-session: the page runs on the panel's own answer, not on the snapshot it
    // preloaded.
    void openSession() {
        openHome();
        waitConnected();
        runUntil([&] { return state->connection().fetchedOnline(); });
        drainChain();
    }

    // One refresh of the page to its end.
    void refresh() {
        runHome(state->connection().fetchSubscribe());
        drainChain();
    }

    void expectNothingLost() {
        EXPECT_EQ(env.credentials().items().value(QStringLiteral("auth_token")), kToken);
        const std::optional<OfflineSnapshot> snapshot = runHome(OfflineCache::load());
        ASSERT_TRUE(snapshot.has_value()) << "the offline snapshot is gone";
        EXPECT_EQ(snapshot->nodes.size(), kept.snapshotNodes.size());
        EXPECT_EQ(platform::Preferences::getString(QStringLiteral("selected_node")), kept.selectedNode);
        EXPECT_EQ(platform::Preferences::getBool(QStringLiteral("daemon_prompt_declined")), kept.promptDeclined);
    }

    // The page shows a subscription with its nodes, on a running core.
    void expectWorkingPage() {
        ASSERT_TRUE(state->connection().subscribe().has_value());
        EXPECT_FALSE(state->connection().loading());
        EXPECT_FALSE(state->connection().refreshSpinning());
        EXPECT_EQ(state->connection().nodes().size(), 2u);
        EXPECT_TRUE(state->connection().coreRunning());
    }

    Kept kept;
};

// The faults of one panel answer to the subscription request.
struct PanelFault {
    const char *name;
    std::function<Answer()> answer;
};

const PanelFault kPanelFaults[] = {
    {"an HTML page", [] { return Answer::text("<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>", 200, "text/html"); }},
    {"an HTML error page", [] { return Answer::text("<html><body>Service Unavailable</body></html>", 503, "text/html"); }},
    {"JSON cut short", [] { return Answer::text(R"({"data":{"plan_id":1,"token":"sub-to)", 200, "application/json"); }},
    {"a data member of the wrong type", [] { return Answer::json({{"data", "not an object"}}); }},
    {"a data list", [] { return Answer::json({{"data", json::array({1, 2})}}); }},
    {"every field the page reads of the wrong type", [] {
         return Answer::data({{"plan_id", json::array()}, {"token", json::object()}, {"uuid", 7}, {"subscribe_url", 12},
                              {"transfer_enable", "lots"}, {"u", json::object()}, {"d", json::array()},
                              {"expired_at", "tomorrow"}, {"plan", "Pro"}, {"reset_day", true}, {"email", 3.5}});
     }},
    {"a 10 MB body", [] {
         return Answer::data({{"plan_id", 1}, {"expired_at", QDateTime::currentSecsSinceEpoch() + 86400},
                              {"padding", std::string(10 * 1024 * 1024, 'x')}});
     }},
    {"a body over the answer limit", [] { return Answer::text(std::string(20 * 1024 * 1024, ' ') + "{}", 200, "application/json"); }},
};

TEST_F(FaultDrill, APanelAnsweringBadlyMidSessionLosesNothingAndKeepsThePageWorking) {
    openSession();
    expectWorkingPage();
    for (const PanelFault &fault : kPanelFaults) {
        SCOPED_TRACE(fault.name);
        panel.on("GET", "/api/v1/user/getSubscribe", fault.answer());
        refresh();
        expectWorkingPage();
        expectNothingLost();
    }
    // Once the panel answers again, the page takes its answer.
    setSubscription();
    refresh();
    expectWorkingPage();
    EXPECT_EQ(state->connection().subscribe()->token, QStringLiteral("sub-token"));
    expectNothingLost();
}

TEST_F(FaultDrill, APanelAnsweringBadlyAtStartWorksFromTheSnapshotOrShowsTheFailure) {
    for (const PanelFault &fault : kPanelFaults) {
        SCOPED_TRACE(fault.name);
        panel.on("GET", "/api/v1/user/getSubscribe", fault.answer());
        openHome();
        // The page ends up either on the snapshot or with the failure shown.
        runUntil([&] { return (state->connection().subscribe() && state->connection().coreRunning()) || state->connection().error(); });
        drainChain();
        EXPECT_FALSE(state->connection().loading());
        expectNothingLost();
        state->dispose();
        state.reset();
        toasts.clear();
        engine.running = false;
        PanelSession::instance().setOffline(false);
    }
}

TEST_F(FaultDrill, APanelGoneMidSessionAndBackLosesNothing) {
    openSession();
    // Gone: the connection is cut before any answer.
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::closed());
    panel.on("GET", "/api/v1/user/server/fetch", Answer::closed());
    refresh();
    expectWorkingPage();
    expectNothingLost();
    EXPECT_EQ(engine.count("stop"), 0);
    // Back.
    setSubscription();
    setServers(servers());
    refresh();
    expectWorkingPage();
    EXPECT_FALSE(state->connection().error().has_value());
    expectNothingLost();
}

TEST_F(FaultDrill, ADrippingPanelAnswerEndsWithinItsTimeLimitAndLosesNothing) {
    openSession();
    // A panel that sends a well-formed answer one byte at a time, far slower than any
    // request may take.
    DripServer drip(QByteArray(R"({"data":{"plan_id":1,"padding":")") + QByteArray(100000, 'x') + QByteArray("\"}}"),
                    std::chrono::milliseconds(20), true);
    const QString panelBase = PanelSession::instance().apiBase().value_or(QString());
    PanelSession::instance().setApiBase(drip.url().chopped(2));
    // Each phase of the request (connecting, receiving) has its limit: past it, the
    // request ends. (Once the system-proxy steps' tool runs are over, the request's is the
    // one time limit that runs.)
    Running<void> refreshed(state->connection().fetchSubscribe());
    const auto limit = platform::durations::panelApiTimeout();
    const auto started = clock.now();
    const auto limitsLeft = [&] {
        std::vector<std::chrono::milliseconds> left;
        for (const auto &p : clock.waiting())
            if (p.kind == SteppedClock::Kind::limit) left.push_back(p.left);
        return left;
    };
    for (;;) {
        waitUntil([&] { return refreshed.over() || limitsLeft().size() == 1; });
        if (refreshed.over()) break;
        clock.advance(limitsLeft().front());
    }
    refreshed.result();
    EXPECT_LE(clock.now() - started, 2 * limit);
    drainChain();
    PanelSession::instance().setApiBase(panelBase);
    expectWorkingPage();
    expectNothingLost();
}

class CoreFaultDrill : public CoreHomeTest {};

TEST_F(CoreFaultDrill, ACoreKilledWhileConnectedClearsTheProxyShowsItAndRestartsOnce) {
    EngineState::osBackend = platform::AdminBackend::MacOS;
    scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    // The saved node answers, so it is kept.
    writeBehaviour({{"delays", {{"JP 02", 120}}}});
    runHome(saveAuthToken(kToken));
    watchSecrets({kToken});
    platform::Preferences::setString(QStringLiteral("selected_node"), QStringLiteral("JP 02"));
    openHome();
    waitConnected();
    runHome(state->connection().toggleHttpProxy());
    ASSERT_TRUE(EngineState::instance().systemProxyOn());
    ASSERT_EQ(starts(), 1u);
    const qint64 pid = host->core.childPid();
    ASSERT_GT(pid, 0);
    const size_t toastsBefore = toasts.size();
    const size_t phasesBefore = phases.size();

    ::kill(pid_t(pid), SIGKILL);
    // The user sees the core gone, with a toast, and then one restart brings it back.
    runUntil([&] { return leftRunningSince(phasesBefore); });
    EXPECT_GT(toasts.size(), toastsBefore);
    // The system proxy no longer points at the dead core's port.
    runUntil([&] { return toolCalls().contains("networksetup\t-setwebproxystate\tWi-Fi\toff"); });
    EXPECT_FALSE(runEngine(SingboxService::isRunning()) && host->core.childPid() == pid);
    // Set again on the new core (the proxy flag stays on until the clear has ended).
    const auto setAfterClear = [&] {
        const QStringList calls = toolCalls();
        const qsizetype cleared = calls.lastIndexOf("networksetup\t-setwebproxystate\tWi-Fi\toff");
        const QString set = "networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t" + QString::number(runningCore().mixedPort);
        return cleared >= 0 && calls.indexOf(set, cleared) > cleared;
    };
    runUntil([&] {
        return starts() == 2 && state->connection().coreRunning() && setAfterClear() && EngineState::instance().systemProxyOn();
    });
    // Once only: nothing more is on its way.
    drainChain();
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(env.credentials().items().value(QStringLiteral("auth_token")), kToken);
    EXPECT_EQ(platform::Preferences::getString(QStringLiteral("selected_node")), QStringLiteral("JP 02"));
}

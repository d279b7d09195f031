// The control API client and the traffic monitor against the fake core's API.

#include "engine_fixture.h"
#include "support/engine_support.h"

#include "services/singbox/singbox_clash_api.h"
#include "services/singbox/singbox_service.h"
#include "services/singbox/singbox_tags.h"
#include "services/traffic_monitor.h"

#include "platform/async.h"
#include "platform/durations.h"

#include "panel/fake_panel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using json = nlohmann::json;
using namespace std::chrono_literals;

// Connects the engine to a core whose replies are set by a JSON behaviour, calls the control API
// client, then checks both the returned values and the requests the core recorded. The connect
// fills in the running core's address and secret, which the client uses for its requests, so tests
// that need another peer or a bad secret edit that shared state afterwards. Time limits run on the
// fixture's stepped clock, so a timeout is reached by advancing it, not by waiting. The last test
// checks the tag encoding alone and needs no core.
class ControlApiTest : public EngineTest {
protected:
    // The behaviour must be written before the connect so that it is in place when the core
    // starts. The final wait keeps the traffic stream's own limit from being mistaken for one that
    // a test looks for or steps over.
    void connectWith(const json &behaviour) {
        installAssetCore();
        importCore();
        writeBehaviour(behaviour);
        runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
        // The traffic stream, which the connect opened, has connected: no time limit runs.
        waitUntil([this] { return !clock.outsideWorkUnderWay(); });
    }
    // Keeps the recorded order. GET also returns the traffic stream's request, so tests search
    // that list instead of relying on its size or positions.
    std::vector<json> requests(const std::string &method) const {
        std::vector<json> out;
        for (const auto &r : coreRecords("request"))
            if (r.value("method", "") == method) out.push_back(r);
        return out;
    }
};

TEST_F(ControlApiTest, SwitchLatencyModeAndGroupsCarryTheSecret) {
    // JP 02 has two history entries, 120 then 80, and the cached latency must be the last one, 80.
    // HK 01 has only a 0, which must read as no value.
    connectWith({{"delays", {{"HK 01", 42}}},
                 {"history", {{"JP 02", json::array({{{"delay", 120}}, {{"delay", 80}}})}, {"HK 01", json::array({{{"delay", 0}}})}}}});
    const std::string bearer = "Bearer " + runningCore().secret.toStdString();

    runTask(SingboxClashApi::switchNode("JP 02"));
    EXPECT_EQ(runTask(SingboxClashApi::fetchGroupNow(singbox_tags::kSelector)), QString("JP 02"));
    const auto puts = requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["target"], "/proxies/%E8%8A%82%E7%82%B9%E9%80%89%E6%8B%A9");
    EXPECT_EQ(puts[0]["authorization"], bearer);
    EXPECT_EQ(json::parse(puts[0]["body"].get<std::string>()), json({{"name", "JP 02"}}));
    EXPECT_TRUE(logged("[SingboxClashApi] switchNode: \"JP 02\", clashApi=" + runningCore().controlAddress));
    EXPECT_TRUE(logged("[SingboxClashApi] switchNode completed"));

    EXPECT_EQ(runTask(SingboxClashApi::measureNodeLatencyViaClashApi("HK 01", std::chrono::milliseconds(5000))), 42);
    // JP 02 has no entry under "delays", so the core gives no delay and the result is empty rather
    // than an exception.
    EXPECT_FALSE(runTask(SingboxClashApi::measureNodeLatencyViaClashApi("JP 02", std::chrono::milliseconds(5000))).has_value());
    EXPECT_EQ(runTask(SingboxClashApi::fetchNodeCachedLatency("JP 02")), 80);
    EXPECT_FALSE(runTask(SingboxClashApi::fetchNodeCachedLatency("HK 01")).has_value());

    // Without this flag the loop would also pass if no delay request had been recorded.
    bool sawDelay = false;
    for (const auto &r : requests("GET")) {
        const std::string target = r["target"];
        EXPECT_EQ(r["authorization"], bearer) << target;
        if (target.rfind("/proxies/HK%2001/delay?", 0) == 0) {
            sawDelay = true;
            // The test address is a query value, so its "://" must arrive escaped; the timeout is
            // the 5000 ms given to the call.
            EXPECT_NE(target.find("?timeout=5000&url=http%3A%2F%2F"), std::string::npos) << target;
        }
    }
    EXPECT_TRUE(sawDelay);

    runTask(SingboxClashApi::setClashMode("global"));
    const auto config = runTask(SingboxClashApi::fetchClashConfig());
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ((*config)["mode"], "global");
    EXPECT_EQ(requests("PATCH").at(0)["authorization"], bearer);

    const auto group = runTask(SingboxClashApi::fetchGroupInfo(singbox_tags::kSelector));
    ASSERT_TRUE(group.has_value());
    EXPECT_TRUE((*group)["all"].is_array());
}

TEST_F(ControlApiTest, AnswersOutside2xxAndWrongSecretsAreFailures) {
    connectWith({{"api_status", {{"PUT /proxies", 404}, {"PATCH /configs", 500}}}});
    EXPECT_THROW(runTask(SingboxClashApi::switchNode("HK 01")), std::exception);
    EXPECT_TRUE(logged("[ClashAPI] PUT http://" + runningCore().controlAddress + "/proxies/"));
    EXPECT_THROW(runTask(SingboxClashApi::setClashMode("global")), std::exception);

    // Changes only the client's side; the core still expects the secret it was started with. A
    // failed read gives an empty value and a log line, while the failed commands above throw.
    editRunningCore([](RunningCore &c) { c.secret = "wrong"; });
    EXPECT_FALSE(runTask(SingboxClashApi::fetchClashConfig()).has_value());
    EXPECT_TRUE(logged("[ClashAPI] GET http://" + runningCore().controlAddress + "/configs FAILED: "));
}

TEST_F(ControlApiTest, ASwitchThatGetsNoAnswerTimesOut) {
    // Ten minutes of real delay, so the answer cannot arrive before the stepped clock reaches the
    // limit.
    connectWith({{"api_latency_ms", {{"PUT /proxies", 600000}}}});
    Running<void> switched(SingboxClashApi::switchNode("HK 01"));
    const auto limit = platform::durations::clashApiTimeout();
    // The limit must be registered before the clock moves, otherwise it would start from a later
    // time and the 1 ms boundary below would not hold.
    waitUntil([&] { return clock.isWaiting(limit, SteppedClock::Kind::limit); });
    clock.advance(limit - 1ms);
    EXPECT_FALSE(switched.over());
    clock.advance(1ms);
    EXPECT_THROW(switched.result(), std::exception);
    EXPECT_TRUE(logged("FAILED: TimeoutException"));
}

TEST_F(ControlApiTest, TrafficStreamFeedsTheMonitorAndFallsBackToZero) {
    // Three stream lines give two snapshots: 1.9 is cut to 1, the unreadable line is skipped, and
    // a missing "up" counts as 0. The close then produces the zero snapshot, the third one seen.
    connectWith({{"traffic", json::array({{{"up", 1.9}, {"down", 3}}, "not json", {{"down", 7}}})},
                 {"traffic_close", true}});
    // connectWithNodes started the monitor.
    std::vector<TrafficSnapshot> seen;
    QObject::connect(&TrafficMonitor::traffic(), &TrafficValue::changed,
                     [&seen](const TrafficSnapshot &s) { seen.push_back(s); });
    waitUntil([&] { return seen.size() >= 3; });
    EXPECT_EQ(seen[0], (TrafficSnapshot{1, 3}));
    EXPECT_EQ(seen[1], (TrafficSnapshot{0, 7}));
    EXPECT_EQ(seen[2], TrafficSnapshot{});
    EXPECT_TRUE(TrafficMonitor::traffic().isZero());
    const auto gets = requests("GET");
    bool sawTraffic = false;
    for (const auto &r : gets)
        if (r["target"] == "/traffic") {
            sawTraffic = true;
            EXPECT_EQ(r["authorization"], "Bearer " + runningCore().secret.toStdString());
        }
    EXPECT_TRUE(sawTraffic);
    // A later stop does not notify again.
    TrafficMonitor::stop();
    EXPECT_EQ(seen.size(), 3u);
    // The monitor's value outlives this test, and the lambda refers to the local vector, so the
    // connection must end here.
    QObject::disconnect(&TrafficMonitor::traffic(), nullptr, nullptr, nullptr);
}

TEST_F(ControlApiTest, LatencyTestsBeyondTheOpenConnectionsCountTheirTimeFromTheirSend) {
    // A stand-in that holds every delay test until the test lets answers go. The client
    // keeps six connections to one address (Qt's for HTTP/1.1), so the later calls wait
    // for the first six: a time limit counted from the call would give those up.
    // The answers go in the order the calls came: a call that arrives while earlier ones
    // wait cannot take their turn.
    struct Turns {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int released = 0;
        void wait() {
            std::unique_lock lock(mutex);
            // Turns count from 0: release(6) frees turns 0 to 5, and the seventh call, turn 6,
            // stays blocked until the total exceeds 6.
            const int turn = arrived++;
            changed.wait(lock, [&] { return released > turn; });
        }
        void release(int count) {
            {
                const std::lock_guard lock(mutex);
                released += count;
            }
            changed.notify_all();
        }
    } answers;
    std::atomic<int> held{0};
    fakepanel::FakePanel api;
    // However the test ends, the stand-in's handlers are let go before it stops.
    struct LetGo {
        Turns &answers;
        ~LetGo() { answers.release(64); }
    } letGo{answers};
    const int calls = 12;
    const int connections = 6;
    for (int i = 0; i < calls; ++i)
        api.onHandler("GET", "/proxies/N" + std::to_string(i) + "/delay", [&](const fakepanel::Request &) {
            ++held;
            answers.wait();
            --held;
            return fakepanel::Answer::json({{"delay", 42}});
        });
    editRunningCore([&](RunningCore &c) { c.controlAddress = QStringLiteral("127.0.0.1:%1").arg(api.port()); });
    const auto limit = 200ms;
    const auto fromSend = limit + platform::durations::clashApiLatencyExtra();
    // The calls whose answer's limit runs from now: those sent just now.
    const auto sentNow = [&] {
        // A limit matches only while its full time is left, so after any advance the older ones
        // drop out of the count.
        int out = 0;
        for (const auto &p : clock.waiting()) out += p.kind == SteppedClock::Kind::limit && p.left == fromSend;
        return out;
    };

    std::vector<QCoro::Task<std::optional<int>>> tests;
    for (int i = 0; i < calls; ++i) tests.push_back(SingboxClashApi::measureNodeLatencyViaClashApi(QStringLiteral("N%1").arg(i), limit));
    Running<std::vector<std::optional<int>>> all(platform::whenAll(std::move(tests)));
    // Accepting more than six lets an early limit end the wait and fail at the assertion below
    // instead of hanging here.
    waitUntil([&] { return held == connections && sentNow() >= connections; });
    ASSERT_EQ(sentNow(), connections) << "the others wait unsent, their limits not begun";

    // Just short of their limit, the first six are answered, and the next six go out.
    clock.advance(fromSend - 1ms);
    answers.release(connections);
    waitUntil([&] { return held == connections && sentNow() == connections; });
    // Past the time a limit counted from the calls would have given up on them.
    clock.advance(2ms);
    EXPECT_FALSE(all.over());
    answers.release(connections);
    for (const auto &d : all.result()) EXPECT_EQ(d, 42);
    // One request for each call: none was given up and sent again.
    EXPECT_EQ(api.count(), size_t(calls));
    api.stop();
}

TEST(ClashApiEncoding, TagsArePercentEncodedAsOneComponent) {
    EXPECT_EQ(SingboxClashApi::encodeComponent("节点选择"), "%E8%8A%82%E7%82%B9%E9%80%89%E6%8B%A9");
    EXPECT_EQ(SingboxClashApi::encodeComponent("HK 01 (x)!*'~_.-"), "HK%2001%20(x)!*'~_.-");
    // An unescaped slash would split the tag into two path segments.
    EXPECT_EQ(SingboxClashApi::encodeComponent("a/b"), "a%2Fb");
}

// The node selector's test of all nodes against the fake core: how long it takes for
// 200 and 1,000 nodes when every delay test takes the core 20 ms, and when every test
// runs into its time limit (the worst case). Waits are scaled to a fiftieth, so the
// time limit of one test is 100 ms instead of 5 s. The home state keeps 16 tests under
// way; the one network manager of the control API sends at most 6 of them to the core
// at once (Qt's HTTP/1 connections per host), so the worst case is bounded by
// ceil(nodes / 6) x limit. Also printed: the tests under way at once on average, and
// the longest stall of the UI thread's event loop during the run.
//
//     build/bin/node_test_bench

#include "bench_support.h"

#include "screens/dash/home/home_state.h"
#include "screens/dash/home/node_selector_state.h"
#include "services/app_logger.h"
#include "services/request.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_engine.h"
#include "services/singbox/singbox_clash_api.h"
#include "services/singbox/singbox_tags.h"

#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "platform/durations.h"
#include "platform/preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using bench::waitUntil;
using json = nlohmann::json;

constexpr double kTimeScale = 0.02;
constexpr int kCoreTestMs = 20;
// Qt 6.4 opens at most this many HTTP/1 connections to one host.
constexpr int kConnectionsPerHost = 6;

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The fake core with `count` members in the selector group, each delay test taking
// `testMs` before its answer.
class FakeCore {
public:
    FakeCore(const QString &dir, int count, int testMs) {
        const int port = freePort();
        json members = json::array();
        json outbounds = json::array();
        for (int i = 0; i < count; ++i) {
            const std::string tag = "Node " + std::to_string(i);
            members.push_back(tag);
            outbounds.push_back({{"type", "direct"}, {"tag", tag}});
        }
        const json selector = {{"type", "selector"}, {"tag", singbox_tags::kSelector.toStdString()}, {"outbounds", members}};
        outbounds.insert(outbounds.begin(), selector);
        const json doc = {{"outbounds", outbounds},
                          {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(port)}, {"secret", "bench"}}}}},
                          {"_fake", {{"delay_test_ms", testMs}, {"delay_range_ms", {40, 400}}}}};
        const QString path = dir + QStringLiteral("/config-%1.json").arg(count);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(doc.dump()));
        f.close();
        m_process.start(QStringLiteral(FAKE_CORE_BINARY), {QStringLiteral("run"), QStringLiteral("-c"), path});
        m_process.waitForStarted();
        RunningCore core = EngineState::instance().core();
        core.controlAddress = QStringLiteral("127.0.0.1:%1").arg(port);
        core.secret = QStringLiteral("bench");
        EngineState::instance().setCore(core);
        // Up once its control API answers.
        for (int attempt = 0; attempt < 200 && !answers(); ++attempt) waitUntil([] { return false; }, 25);
    }
    ~FakeCore() {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }

private:
    static bool answers() {
        bool done = false;
        std::optional<json> group;
        [](bool &done, std::optional<json> &group) -> QCoro::Task<void> {
            group = co_await SingboxClashApi::fetchGroupInfo(singbox_tags::kSelector);
            done = true;
        }(done, group);
        waitUntil([&] { return done; }, 10000);
        return group.has_value();
    }

    QProcess m_process;
};

// The home state finds the core running and publishes its members; the first fill is
// answered at once from the core's history.
class RunningEngine : public SingboxEngine {
public:
    QCoro::Task<bool> isRunning() override { co_return true; }
    QCoro::Task<void> clearSystemProxy() override { co_return; }
    QCoro::Task<std::optional<int>> cachedLatency(QString) override { co_return 42; }
};

struct Home {
    RunningEngine engine;
    ConnectionController connection{engine};
    HomePageState state{connection};
};

std::unique_ptr<Home> openHome(int count) {
    auto home = std::make_unique<Home>();
    home->state.initState();
    const ConnectionController &c = home->connection;
    if (!waitUntil([&] { return c.allNodes().size() == count && !c.latencyLoading() && !c.nodeLatency().empty(); }, 120000))
        std::fprintf(stderr, "the home state did not publish %d members (%d)\n", count, int(c.allNodes().size()));
    return home;
}

void benchTestAll(const QString &dir, int count, bool worst) {
    // The worst case: every test outlasts its time limit.
    const int testMs = worst ? 60000 : kCoreTestMs;
    FakeCore core(dir, count, testMs);
    auto home = openHome(count);
    NodeSelectorState sheet(&home->state);

    // The UI thread's longest gap between two ticks of a 5 ms timer.
    QElapsedTimer gap;
    qint64 longestStall = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        if (gap.isValid()) longestStall = std::max(longestStall, gap.elapsed());
        gap.start();
    });
    probe.start();

    QElapsedTimer wall;
    wall.start();
    bool done = false;
    [](NodeSelectorState *s, bool &done) -> QCoro::Task<void> {
        co_await s->testAll();
        done = true;
    }(&sheet, done);
    waitUntil([&] { return done; }, 900000);
    const qint64 ms = wall.elapsed();
    probe.stop();

    int answered = 0;
    for (const auto &[tag, delay] : sheet.latencies()) answered += delay.has_value();
    const double limitMs = double(platform::durations::liveLatencyTimeout().count()) * kTimeScale;
    const double perTest = worst ? limitMs : kCoreTestMs;
    const double atOnce = double(count) * perTest / double(std::max<qint64>(ms, 1));
    std::printf("test all, %4d nodes, %s: %6lld ms, %4d of %d answered, %4.1f tests at once, longest UI stall %lld ms\n",
                count, worst ? "every test past its 100 ms limit" : "20 ms per test in the core  ", ms, answered, count, atOnce,
                longestStall);
    const int atOnceBound = std::min(ConnectionController::kLatencyTestsInFlight, kConnectionsPerHost);
    std::printf("    bound ceil(%d / %d) x %.0f ms = %.0f ms\n", count, atOnceBound, perTest,
                std::ceil(double(count) / atOnceBound) * perTest);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::CredentialStore::setInstance(std::make_shared<platform::MemoryCredentialStore>());
    QTemporaryDir dir;
    platform::Preferences::useFileForTesting(dir.path() + QStringLiteral("/preferences.ini"));
    platform::AppPaths::setSupportDirectoryForTesting(dir.path() + QStringLiteral("/support"));
    // No panel: the subscription fetch fails at once; the core is found running.
    PanelSession::instance().setApiBase(QStringLiteral("http://127.0.0.1:1"));
    const bench::ScaledTime time(kTimeScale);
    // The worst case's timed-out tests would fill the terminal.
    appLogger().setConsoleLevel(qEnvironmentVariableIsSet("BENCH_LOG") ? LogLevel::debug : LogLevel::fatal);

    for (const bool worst : {false, true})
        for (const int count : {200, 1000}) benchTestAll(dir.path(), count, worst);
    return 0;
}

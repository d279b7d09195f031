// The home screen's UI-thread costs with large node lists: one redraw of the home view
// (a state change until the view is up to date) at 1,000 and 10,000 nodes, and a live
// latency fill of 1,000 nodes against a loopback stand-in of the core's control API.
// The panel is a loopback stand-in as well; starting the core is scripted. Run it with
// `ulimit -n 1024` to see the fill stay within the file limit.
//
//     build/bin/home_view_bench

#include "bench_support.h"

#include "screens/dash/home/home_page.h"
#include "services/request.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_tags.h"

#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "platform/durations.h"
#include "platform/preferences.h"

#include "panel/fake_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

using bench::waitUntil;
using json = nlohmann::json;
using fakepanel::Answer;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void idle(int ms) { waitUntil([] { return false; }, ms); }

// The panel with a subscription and `count` servers, and the core's control API with
// every node's delay; one loopback server stands in for both.
struct StandIns {
    fakepanel::FakePanel server;
    explicit StandIns(int count) {
        json servers = json::array();
        json tags = json::array();
        for (int i = 0; i < count; ++i) {
            const std::string name = "Node " + std::to_string(i);
            servers.push_back({{"type", "shadowsocks"}, {"name", name}, {"host", "203.0.113.10"}, {"port", 10000 + i % 50000},
                               {"cipher", "aes-256-gcm"}, {"rate", 1.0 + (i % 4) * 0.5}});
            tags.push_back(name);
        }
        server.on("GET", "/api/v1/guest/comm/config", Answer::data(json::object()));
        server.on("GET", "/api/v1/user/getSubscribe",
                  Answer::data({{"plan_id", 1}, {"token", "t"}, {"subscribe_url", server.url() + "/sub"},
                                {"transfer_enable", 100}, {"expired_at", QDateTime::currentSecsSinceEpoch() + 86400}}));
        server.on("GET", "/api/v1/user/server/fetch", Answer::data(servers));
        server.on("GET", "/group/" + singbox_tags::kSelector.toStdString(), Answer::json({{"now", "Node 0"}, {"all", tags}}));
        server.setDefault(Answer::json({{"delay", 42}}));
        apiBase = QString::fromStdString(server.url());
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }
};

// The engine: a core "starts" at once and listens at the stand-in; the control API calls
// are the real ones, or answered at once from the history when `instant`.
HomeEngineOps engineFor(const QString &controlAddress, bool instant) {
    HomeEngineOps o = HomeEngineOps::defaults();
    auto running = std::make_shared<bool>(false);
    o.isRunning = [running]() -> QCoro::Task<bool> { co_return *running; };
    o.connect = [running, controlAddress](HomeEngineOps::Nodes, bool tun, bool) -> QCoro::Task<void> {
        RunningCore core = EngineState::instance().core();
        core.controlAddress = controlAddress;
        core.tun = tun;
        EngineState::instance().setCore(core);
        *running = true;
        co_return;
    };
    o.reload = [](HomeEngineOps::Nodes, bool) -> QCoro::Task<void> { co_return; };
    o.setSystemProxy = []() -> QCoro::Task<void> { co_return; };
    o.clearSystemProxy = []() -> QCoro::Task<void> { co_return; };
    o.updateRuleSets = [](int) -> QCoro::Task<void> { co_return; };
    if (instant) o.cachedLatency = [](QString) -> QCoro::Task<std::optional<int>> { co_return 42; };
    return o;
}

void useStandInPanel() {
    for (const char *key : {"dns_api_list", "oss_api_list", "fallback_api", "doh_resolvers", "api_secret"})
        setApiConfigOverrideForTesting(QString::fromLatin1(key), QString());
    setApiConfigOverrideForTesting(QStringLiteral("api_encrypt"), QStringLiteral("false"));
    setApiConfigOverrideForTesting(QStringLiteral("api_prefix"), QStringLiteral("api/v1/"));
}

// A shown home page whose state holds `count` nodes, published and filled; its
// preferences and support folder are new (no offline copy of an earlier run).
std::unique_ptr<HomePage> openPage(StandIns &standIns, int count, bool instant) {
    static QTemporaryDir dir;
    static int run = 0;
    const QString base = dir.path() + QStringLiteral("/run%1").arg(++run);
    platform::Preferences::useFileForTesting(base + QStringLiteral("/preferences.ini"));
    platform::AppPaths::setSupportDirectoryForTesting(base + QStringLiteral("/support"));
    auto page = std::make_unique<HomePage>(engineFor(standIns.address(), instant), std::function<void()>());
    page->resize(440, 780);
    page->show();
    HomePageState *state = page->state();
    if (!waitUntil([&] { return int(state->allNodes().size()) == count && int(state->nodes().size()) == count; }, 120000))
        std::fprintf(stderr, "the state did not publish %d nodes (%d members, %d nodes)\n", count,
                     int(state->allNodes().size()), int(state->nodes().size()));
    return page;
}

void benchRedraw(int count) {
    StandIns standIns(count);
    auto page = openPage(standIns, count, true);
    HomePageState *state = page->state();
    waitUntil([&] { return !state->latencyLoading() && !state->nodeLatency().empty(); }, 60000);
    idle(100);
    const int rounds = 40;
    double cpu = 0;
    int drawn = 0;
    for (int i = 0; i < rounds; ++i) {
        idle(20); // a quiet frame: the next change is drawn at once
        const int before = page->viewRefreshCount();
        const double start = threadCpuMs();
        emit state->changed();
        QCoreApplication::processEvents();
        cpu += threadCpuMs() - start;
        drawn += page->viewRefreshCount() - before;
    }
    std::printf("home redraw, %5d nodes: %8.3f ms UI-thread CPU (mean of %d, %d drawn)\n", count, cpu / rounds, rounds, drawn);
}

void benchLatencyFill(int count) {
    StandIns standIns(count);
    auto page = openPage(standIns, count, false);
    HomePageState *state = page->state();
    // The fill began when the selector was published; it is timed from its start by
    // restarting the polling and waiting for the mark.
    waitUntil([&] { return !state->latencyLoading(); }, 120000);
    idle(100);
    int redraws = 0;
    QObject::connect(state, &HomePageState::changed, state, [&redraws] { ++redraws; });
    const int drawnBefore = page->viewRefreshCount();
    emit EngineState::instance().coreRestarted();
    waitUntil([&] { return state->latencyLoading(); }, 60000);
    QElapsedTimer wall;
    wall.start();
    const double start = threadCpuMs();
    const bool done = waitUntil([&] { return !state->latencyLoading(); }, 300000);
    const double cpu = threadCpuMs() - start;
    int answered = 0;
    for (const auto &[tag, delay] : state->nodeLatency()) answered += delay.has_value();
    std::printf("latency fill, %5d nodes: %8.0f ms UI-thread CPU, %lld ms wall, %d state changes, %d redraws, "
                "%d of %d answered%s\n",
                count, cpu, wall.elapsed(), redraws, page->viewRefreshCount() - drawnBefore, answered, count,
                done ? "" : " (did not finish)");
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::CredentialStore::setInstance(std::make_shared<platform::MemoryCredentialStore>());
    useStandInPanel();

    // Generous time limits for the large answers of the first fetch.
    platform::setTimeScaleForTesting(2.0);
    for (int count : {1000, 10000}) benchRedraw(count);
    // The waits of the polling and the fill at a fifth of their length, time limits alike.
    platform::setTimeScaleForTesting(0.2);
    benchLatencyFill(1000);
    return 0;
}

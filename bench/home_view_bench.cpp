// The home screen's UI-thread costs with large node lists: one redraw of the home view
// (a state change until the view is up to date) at 1,000 and 10,000 nodes, and a live
// latency fill of 200 and 1,000 nodes against a loopback stand-in of the core's control
// API whose nodes answer after delays of their own.
// The panel is a loopback stand-in as well; starting the core is scripted. Run it with
// `ulimit -n 1024` to see the fill stay within the file limit.
//
//     build/bin/home_view_bench

#include "bench_support.h"

#include "screens/dash/home/home_page.h"
#include "services/request.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_engine.h"
#include "services/singbox/singbox_tags.h"

#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "platform/durations.h"
#include "platform/preferences.h"

#include "panel/fake_panel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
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
    // `delays`: each node answers its latency after its own delay (20 to 219 ms).
    explicit StandIns(int count, bool delays = false) {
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
        for (int i = 0; delays && i < count; ++i) {
            const int ms = 20 + (i * 37) % 200;
            const Answer answer = Answer::json({{"delay", ms}}).after(std::chrono::milliseconds(ms));
            for (const std::string &tag : {"Node%20" + std::to_string(i), "Node " + std::to_string(i)})
                server.on("GET", "/proxies/" + tag + "/delay", answer);
        }
        PanelSession::instance().setApiBase(QString::fromStdString(server.url()));
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }
};

// The engine: a core "starts" at once and listens at the stand-in; the control API calls
// are the real ones, or answered at once from the history when `instant`.
class StandInEngine : public SingboxEngine {
public:
    StandInEngine(QString controlAddress, bool instant) : m_controlAddress(std::move(controlAddress)), m_instant(instant) {}

    QCoro::Task<bool> isRunning() override { co_return m_running; }
    QCoro::Task<void> connect(Nodes, bool tun, bool) override {
        RunningCore core = EngineState::instance().core();
        core.controlAddress = m_controlAddress;
        core.tun = tun;
        EngineState::instance().setCore(core);
        m_running = true;
        co_return;
    }
    QCoro::Task<void> reload(Nodes, bool) override { co_return; }
    QCoro::Task<void> setSystemProxy() override { co_return; }
    QCoro::Task<void> clearSystemProxy() override { co_return; }
    QCoro::Task<RuleSetUpdateResult> updateRuleSets(std::optional<int>) override { co_return RuleSetUpdateResult{}; }
    QCoro::Task<std::optional<int>> cachedLatency(QString tag) override {
        if (m_instant) co_return 42;
        co_return co_await SingboxEngine::cachedLatency(tag);
    }

private:
    QString m_controlAddress;
    bool m_instant;
    bool m_running = false;
};

void useStandInPanel() {
    for (const char *key : {"dns_api_list", "oss_api_list", "fallback_api", "doh_resolvers", "api_secret"})
        api_config::setOverrideForTesting(QString::fromLatin1(key), QString());
    api_config::setOverrideForTesting(QStringLiteral("api_encrypt"), QStringLiteral("false"));
    api_config::setOverrideForTesting(QStringLiteral("api_prefix"), QStringLiteral("api/v1/"));
}

// A shown home page whose state holds `count` nodes, published and filled; its
// preferences and support folder are new (no offline copy of an earlier run).
std::unique_ptr<HomePage> openPage(StandIns &standIns, int count, bool instant) {
    static QTemporaryDir dir;
    static int run = 0;
    const QString base = dir.path() + QStringLiteral("/run%1").arg(++run);
    platform::Preferences::useFileForTesting(base + QStringLiteral("/preferences.ini"));
    platform::AppPaths::setSupportDirectoryForTesting(base + QStringLiteral("/support"));
    // A page of its own: its engine and connection live as long as it.
    struct Page {
        StandInEngine engine;
        ConnectionController connection;
        std::unique_ptr<HomePage> view;
        Page(const QString &address, bool instant) : engine(address, instant), connection(engine) {}
    };
    static std::vector<std::unique_ptr<Page>> pages;
    pages.push_back(std::make_unique<Page>(standIns.address(), instant));
    auto page = std::make_unique<HomePage>(pages.back()->connection, std::function<void()>());
    page->resize(440, 780);
    page->show();
    HomePageState *state = page->state();
    if (!waitUntil([&] { return int(state->connection().allNodes().size()) == count && int(state->connection().nodes().size()) == count; }, 120000))
        std::fprintf(stderr, "the state did not publish %d nodes (%d members, %d nodes)\n", count,
                     int(state->connection().allNodes().size()), int(state->connection().nodes().size()));
    return page;
}

void benchRedraw(int count) {
    StandIns standIns(count);
    auto page = openPage(standIns, count, true);
    HomePageState *state = page->state();
    waitUntil([&] { return !state->connection().latencyLoading() && !state->connection().nodeLatency().empty(); }, 60000);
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

// Entries of a /proc/self folder: open files, threads.
int entriesOf(const char *folder) {
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

void benchLatencyFill(int count) {
    StandIns standIns(count, true);
    auto page = openPage(standIns, count, false);
    HomePageState *state = page->state();
    // The fill began when the selector was published; it is timed from its start by
    // restarting the polling and waiting for the mark.
    waitUntil([&] { return !state->connection().latencyLoading(); }, 120000);
    idle(100);
    int redraws = 0;
    QObject::connect(state, &HomePageState::changed, state, [&redraws] { ++redraws; });
    const int drawnBefore = page->viewRefreshCount();
    emit EngineState::instance().coreRestarted();
    waitUntil([&] { return state->connection().latencyLoading(); }, 60000);
    QElapsedTimer wall;
    wall.start();
    const double start = threadCpuMs();
    const bool done = waitUntil([&] { return !state->connection().latencyLoading(); }, 300000);
    const double cpu = threadCpuMs() - start;
    const int files = entriesOf("/proc/self/fd");
    const int threads = entriesOf("/proc/self/task");
    int answered = 0;
    for (const auto &[tag, delay] : state->connection().nodeLatency()) answered += delay.has_value();
    std::printf("latency fill, %5d nodes: %8.0f ms UI-thread CPU, %lld ms wall, %d state changes, %d redraws, "
                "%d of %d answered, %d open files and %d threads at the end%s\n",
                count, cpu, wall.elapsed(), redraws, page->viewRefreshCount() - drawnBefore, answered, count, files,
                threads, done ? "" : " (did not finish)");
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::CredentialStore::setInstance(std::make_shared<platform::MemoryCredentialStore>());
    useStandInPanel();

    {
        // Generous time limits for the large answers of the first fetch.
        const bench::ScaledTime time(2.0);
        for (int count : {1000, 10000}) benchRedraw(count);
    }
    {
        // The waits of the polling and the fill at a fifth of their length, time limits
        // alike.
        const bench::ScaledTime time(0.2);
        for (int count : {200, 1000}) benchLatencyFill(count);
    }
    return 0;
}

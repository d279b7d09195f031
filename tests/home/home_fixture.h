#pragma once
// The home page's state and its connection controller against the fake panel
// (subscription and server list) and the fake system tools. HomeTest runs them on the
// engine itself: CoreHomeTest adds the fake core run by the host's core child process;
// ScriptedHomeTest (scripted_engine.h) puts the fake engine in its place. The program's
// time runs on the engine fixture's stepped clock: runUntil() lets its waits pass.

#include "engine_fixture.h"
#include "support/engine_support.h"
#include "support/panel_support.h"

#include "config.h"
#include "screens/dash/home/home_state.h"
#include "services/request.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_engine.h"
#include "services/singbox/singbox_service.h"
#include "services/toast.h"

#include <QDir>
#include <QFile>

#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/preferences.h"

#include "panel/fake_panel.h"

#include <memory>

// A text of the interface in the language in force, by its key.
inline QString tr(const char *key, const QStringList &args = {}) { return translate(QString::fromLatin1(key), args); }

using fakepanel::Answer;
using namespace std::chrono_literals;
using json = nlohmann::json;

class HomeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        resetRequestStateForTesting();
        resetConfigForTesting();
        useDirectPanelConfig();
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        panel.setDefault(Answer::json({{"message", "not scripted"}}, 404));
        panel.on("GET", "/api/v1/guest/comm/config", Answer::data(json::object()));
        PanelSession::instance().setApiBase(QString::fromStdString(panel.url()));
        // The translations beside the fake core's assets; rule sets from the fake panel.
        QDir().mkpath(assetsPath() + QStringLiteral("/translations"));
        for (const QString &name : QDir(QStringLiteral(QELM_SOURCE_DIR "/assets/translations")).entryList({"*.json"}))
            QFile::copy(QStringLiteral(QELM_SOURCE_DIR "/assets/translations/") + name, assetsPath() + QStringLiteral("/translations/") + name);
        platform::Localization::instance().setLocale(QStringLiteral("zh_CN"));
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        SingboxBinary::setRuleSetSourceBaseForTesting(QString::fromStdString(panel.url()) + QStringLiteral("/rules"));
        setSubscription();
        setServers(servers());
        watchSecrets({QStringLiteral("sub-token"), QStringLiteral("0b8c7e1a-1111-2222-3333-444455556666"),
                      QString::fromStdString(panel.url()) + QStringLiteral("/sub?token=abc")});
    }
    void TearDown() override {
        if (state) state->dispose();
        state.reset();
        controller.reset();
        resetRequestStateForTesting();
        resetConfigForTesting();
        api_config::clearOverridesForTesting();
        EngineTest::TearDown();
    }

    // The engine of the connection (the engine itself unless a fixture puts the fake in).
    virtual ProxyEngine &homeEngine() { return SingboxEngine::instance(); }
    // The connection, made at its first use (it reads the routing mode stored then), with
    // its toasts and tray reports recorded.
    ConnectionController &connection() {
        if (!controller) {
            controller = std::make_unique<ConnectionController>(homeEngine());
            record(controller.get());
        }
        return *controller;
    }

    // Two shadowsocks servers of the panel's own list, with rates.
    static json servers(double rateA = 1.0, double rateB = 1.5) {
        return json::array({
            {{"type", "shadowsocks"}, {"name", "HK 01"}, {"host", "203.0.113.10"}, {"port", 8388}, {"cipher", "aes-256-gcm"}, {"rate", rateA}},
            {{"type", "shadowsocks"}, {"name", "JP 02"}, {"host", "203.0.113.11"}, {"port", 8388}, {"cipher", "aes-256-gcm"}, {"rate", rateB}},
        });
    }
    // `on`: another fake panel in place of the fixture's.
    void setServers(const json &list, FakePanel *on = nullptr) {
        (on ? *on : panel).on("GET", "/api/v1/user/server/fetch", Answer::data(list));
    }
    void setSubscription(json overrides = json::object(), FakePanel *on = nullptr) {
        json data = {{"plan_id", 1},
                     {"token", "sub-token"},
                     {"uuid", "0b8c7e1a-1111-2222-3333-444455556666"},
                     {"subscribe_url", panel.url() + "/sub?token=abc"},
                     {"transfer_enable", 107374182400LL},
                     {"u", 1073741824LL},
                     {"d", 5368709120LL},
                     {"expired_at", QDateTime::currentSecsSinceEpoch() + 30 * 86400},
                     {"plan", {{"id", 1}, {"name", "Pro"}}}};
        data.update(overrides);
        (on ? *on : panel).on("GET", "/api/v1/user/getSubscribe", Answer::data(data));
    }

    // A home state as the home page makes it, on the fixture's connection.
    HomePageState *openHome() {
        state = std::make_unique<HomePageState>(connection());
        state->initState();
        return state.get();
    }
    void record(ConnectionController *c) {
        QObject::connect(c, &ConnectionController::toastRequested, c,
                         [this](ToastKind kind, const QString &text) { toasts.emplace_back(kind, text); });
        QObject::connect(c, &ConnectionController::trayStateChanged, c,
                         [this](const TrayConnectionState &s) { trayStates.push_back(s); });
        QObject::connect(&EngineState::instance(), &EngineState::phaseChanged, c,
                         [this](EnginePhase p) { phases.push_back(p); });
    }
    // Whether a phase other than running was entered after the first `from` phases.
    bool leftRunningSince(size_t from) const {
        for (size_t i = from; i < phases.size(); ++i)
            if (phases[i] != EnginePhase::running) return true;
        return false;
    }
    // Nothing the test knows of runs outside the program: the core, when one runs, has
    // set itself up (the scripted fixture: no call passed on to the engine is under way).
    virtual bool outsideSettled() const { return coreSettled(); }
    // Runs the program until `done` holds, its waits passing as they come (clock.runUntil).
    void runUntil(const std::function<bool()> &done) {
        clock.runUntil(done, [this] { return outsideSettled(); });
    }
    // Runs a task of the page or its connection to its end, its waits passing as they come.
    template<typename T>
    T runHome(QCoro::Task<T> task) {
        return clock.run(std::move(task), [this] { return outsideSettled(); });
    }
    // Waits until the first application has run and the core answers. Other test
    // programs on the machine use the same local port range: a start that lost its port
    // to one of them is retried by a new fetch, as the page itself would on its next.
    // (`home`: a page's own state in place of the fixture's.)
    void waitConnected(HomePageState *home = nullptr) {
        if (!home) home = state.get();
        for (int round = 0; round < 3; ++round) {
            const int lost = lostPorts();
            runUntil([&] {
                return (home->connection().coreRunning() && home->connection().appliedFingerprint().has_value()) ||
                       home->connection().startError().has_value() || lostPorts() > lost;
            });
            if (lostPorts() == lost) {
                ASSERT_FALSE(home->connection().startError().has_value()) << home->connection().startError()->toStdString();
                return;
            }
            drainChain(home);
            platform::spawn(home->connection().fetchSubscribe());
        }
        FAIL() << "the core did not start";
    }
    // Starts that failed because another program took the chosen port.
    static int lostPorts() {
        int n = 0;
        for (const LogEntry &e : LogBuffer::instance().entries())
            if (e.message.startsWith("[Home] load core config failed: ") && e.message.contains("Address already in use")) ++n;
        return n;
    }
    void waitPublished() {
        waitConnected();
        runUntil([&] { return !state->connection().allNodes().isEmpty(); });
    }
    // Published, and the latency fill over: no report of the page is pending.
    void waitSettled() {
        waitPublished();
        runUntil([&] { return !state->connection().latencyLoading() && !state->connection().nodeLatency().empty(); });
    }
    void drainChain(HomePageState *home = nullptr) {
        clock.run([](platform::Deferred<void> d) -> QCoro::Task<void> { co_await d; }((home ? home : state.get())->connection().applyQueue()),
                  [this] { return outsideSettled(); });
    }

    bool hasToast(ToastKind kind, const QString &text) const {
        for (const auto &[k, t] : toasts)
            if (k == kind && t == text) return true;
        return false;
    }

    FakePanel panel;
    std::unique_ptr<ConnectionController> controller;
    std::unique_ptr<HomePageState> state;
    std::vector<std::pair<ToastKind, QString>> toasts;
    std::vector<TrayConnectionState> trayStates;
    std::vector<EnginePhase> phases;
};

// The page with the fake core run by the host's core child process.
class CoreHomeTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        installAssetCore();
        importCore();
    }

    // The core starts of the page, without those lost to another program.
    size_t starts() const { return host->callsOf("start").size() - size_t(lostPorts()); }
    // Requests the fake core received, by method and target prefix.
    std::vector<json> coreRequests(const std::string &method, const std::string &targetPrefix) const {
        std::vector<json> out;
        for (const json &r : coreRecords("request"))
            if (r.value("method", "") == method && r.value("target", "").rfind(targetPrefix, 0) == 0) out.push_back(r);
        return out;
    }
};

#pragma once
// A scripted engine for the home state: every call is logged in order and answered as
// scripted, in no time, and the engine's record of the running core (EngineState) is
// kept as the real engine keeps it. The system-proxy steps are the engine's own, on
// the fake system tools (macOS backend).

#include "home_fixture.h"

#include "services/singbox/admin_rights.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_tags.h"

#include "platform/method_channel.h"

#include <map>
#include <set>

class ScriptedEngine {
public:
    using Nodes = HomeEngineOps::Nodes;

    HomeEngineOps ops() {
        HomeEngineOps o;
        o.isRunning = [this] { return isRunning(); };
        o.connect = [this](Nodes nodes, bool tun, bool reuse) { return connect(std::move(nodes), tun, reuse); };
        o.reload = [this](Nodes nodes, bool tun) { return reload(std::move(nodes), tun); };
        o.stop = [this] { return step(QStringLiteral("stop")); };
        o.runningNodes = [this] { return running ? lastNodes : std::nullopt; };
        o.setSystemProxy = [this] { return systemProxy(true); };
        o.clearSystemProxy = [this] { return systemProxy(false); };
        o.setTunPermission = [this] { return step(QStringLiteral("setTunPermission")); };
        o.clearTunPermission = [this] { return step(QStringLiteral("clearTunPermission")); };
        o.helperAvailable = [this] { return helperAvailable(); };
        o.installHelper = [this] { return step(QStringLiteral("installHelper")); };
        o.adminPromptMissing = [this]() -> std::exception_ptr {
            if (!promptTool) return std::make_exception_ptr(AdminRightsUnavailableError(platform::AdminPromptProblem::toolMissing));
            return nullptr;
        };
        o.groupInfo = [this](QString group) { return groupInfo(std::move(group)); };
        o.groupNow = [this](QString group) { return groupNow(std::move(group)); };
        o.switchNode = [this](QString tag) { return step(QStringLiteral("switchNode:") + tag); };
        o.setClashMode = [this](QString mode) { return step(QStringLiteral("setClashMode:") + mode); };
        o.cachedLatency = [this](QString tag) { return cachedLatency(std::move(tag)); };
        o.measureLatency = [this](QString tag, std::chrono::milliseconds timeout) { return measureLatency(std::move(tag), timeout); };
        o.updateRuleSets = [this](int port) { return step(QStringLiteral("updateRuleSets:%1").arg(port)); };
        return o;
    }

    // ---- the script ----
    bool running = false;
    bool helper = false;
    // The system has its administrator prompt tool (pkexec).
    bool promptTool = true;
    // Steps that fail, by name (the log's first word), with their failure: the next
    // `times` calls, or every call (-1).
    struct Failure {
        std::exception_ptr error;
        int times = -1;
    };
    std::map<QString, Failure> failures;
    template<typename E>
    void fail(const QString &name, E error, int times = -1) {
        failures[name] = Failure{std::make_exception_ptr(error), times};
    }
    // The selector group: answers none while false; its members default to the tags of
    // the running list and the automatic group.
    bool groupAnswers = true;
    std::optional<QStringList> members;
    QString now = singbox_tags::kAuto;
    std::map<QString, QString> groupNows;
    // Delays: from the core's history, and measured (none when absent); how long a
    // measurement takes.
    std::map<QString, int> cached;
    std::map<QString, int> delays;
    std::chrono::milliseconds measureTime{0};
    // Where the control API of a started core listens (a loopback stand-in, if any).
    std::optional<QString> controlAddress;

    // ---- what happened ----
    QStringList calls;
    std::optional<Nodes> lastNodes;
    int measuring = 0;
    int mostMeasuring = 0;

    int count(const QString &prefix) const {
        int n = 0;
        for (const QString &c : calls)
            if (c.startsWith(prefix)) ++n;
        return n;
    }
    QStringList callsOf(const QString &prefix) const {
        QStringList out;
        for (const QString &c : calls)
            if (c.startsWith(prefix)) out << c;
        return out;
    }
    // The log without the control API's questions.
    QStringList lifecycle() const {
        QStringList out;
        for (const QString &c : calls)
            if (!c.startsWith("groupInfo") && !c.startsWith("groupNow") && !c.startsWith("cachedLatency") &&
                !c.startsWith("measureLatency") && !c.startsWith("isRunning") && !c.startsWith("helperAvailable"))
                out << c;
        return out;
    }

private:
    void log(const QString &call) {
        calls << call;
        const auto it = failures.find(call.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(' '), 0, 0));
        if (it == failures.end()) return;
        const std::exception_ptr error = it->second.error;
        if (it->second.times > 0 && --it->second.times == 0) failures.erase(it);
        std::rethrow_exception(error);
    }
    QCoro::Task<void> step(QString call) {
        log(call);
        if (call == QLatin1String("stop")) {
            running = false;
            emit EngineState::instance().coreStopped();
        }
        co_return;
    }
    QCoro::Task<bool> isRunning() {
        log(QStringLiteral("isRunning"));
        co_return running;
    }
    QCoro::Task<bool> helperAvailable() {
        log(QStringLiteral("helperAvailable"));
        co_return helper;
    }
    QCoro::Task<void> connect(Nodes nodes, bool tun, bool reuse) {
        log(QStringLiteral("connect tun=%1 reuse=%2").arg(tun).arg(reuse));
        editRunningCore([&](RunningCore &c) {
            if (!reuse) {
                c.mixedPort = RunningCore::kMixedBasePort + 3;
                c.controlAddress = controlAddress.value_or(QStringLiteral("127.0.0.1:%1").arg(RunningCore::kControlBasePort + 3));
            }
            c.secret = QStringLiteral("scripted");
            c.tun = tun;
        });
        lastNodes = std::move(nodes);
        running = true;
        emit EngineState::instance().coreStarted();
        co_return;
    }
    QCoro::Task<void> reload(Nodes nodes, bool tun) {
        log(QStringLiteral("reload tun=%1").arg(tun));
        editRunningCore([tun](RunningCore &c) { c.tun = tun; });
        lastNodes = std::move(nodes);
        co_return;
    }
    QCoro::Task<void> systemProxy(bool on) {
        log(on ? QStringLiteral("setSystemProxy") : QStringLiteral("clearSystemProxy"));
        if (on) co_await SingboxService::setSystemProxy();
        else co_await SingboxService::clearSystemProxy();
    }
    QCoro::Task<std::optional<json>> groupInfo(QString group) {
        log(QStringLiteral("groupInfo:") + group);
        if (!groupAnswers) co_return std::nullopt;
        QStringList all;
        if (members) all = *members;
        else if (lastNodes) all = NodeTags::nodeTags(*lastNodes) << singbox_tags::kAuto;
        json list = json::array();
        for (const QString &m : all) list.push_back(m.toStdString());
        co_return json{{"now", now.toStdString()}, {"all", list}};
    }
    QCoro::Task<std::optional<QString>> groupNow(QString group) {
        log(QStringLiteral("groupNow:") + group);
        const auto it = groupNows.find(group);
        co_return it == groupNows.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<std::optional<int>> cachedLatency(QString tag) {
        log(QStringLiteral("cachedLatency:") + tag);
        const auto it = cached.find(tag);
        co_return it == cached.end() ? std::nullopt : std::optional<int>(it->second);
    }
    QCoro::Task<std::optional<int>> measureLatency(QString tag, std::chrono::milliseconds timeout) {
        log(QStringLiteral("measureLatency:") + tag);
        mostMeasuring = std::max(mostMeasuring, ++measuring);
        struct Done {
            int &n;
            ~Done() { --n; }
        } done{measuring};
        if (measureTime.count() > 0) co_await platform::delay(std::min(measureTime, timeout));
        const auto it = delays.find(tag);
        if (it == delays.end() || measureTime > timeout) co_return std::nullopt;
        co_return it->second;
    }
};

class ScriptedHomeTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        platform::setTimeScaleForTesting(0.05);
        EngineState::osBackend = platform::AdminBackend::MacOS;
        scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
    }
    HomeEngineOps engineOps() override { return engine.ops(); }

    ScriptedEngine engine;
};

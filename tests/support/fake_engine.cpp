/*
 * A scripted engine whose operations mostly begin in enter(), which records the call, tells the
 * test of it, and can hold, delay or fail it. What follows runs only when enter() returns
 * normally: the call goes on to the real engine if its name is in `real`, or is answered from
 * fields the test sets. Core and proxy changes are written to the shared EngineState, and its
 * signals are emitted from here, so code listening there sees the fake as it would a real core. A
 * few plain getters skip enter() and leave no trace in the record.
 */
#include "support/fake_engine.h"

#include "services/singbox/engine_state.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_engine.h"
#include "services/singbox/singbox_tags.h"

#include "platform/app_lifecycle.h"

#include <stdexcept>

using nlohmann::json;

namespace {

SingboxEngine &engineItself() { return SingboxEngine::instance(); }

// Works on a copy and puts the whole record back, so fields the edit does not touch keep their
// values.
void editRunningCore(const std::function<void(RunningCore &)> &edit) {
    RunningCore core = EngineState::instance().core();
    edit(core);
    EngineState::instance().setCore(core);
}

} // namespace

// Makes the step fail on every call until switched off, since enter() counts down only positive
// values of `times`. A test that wants a limited number of failures has to set `times` after this
// call, which overwrites it with -1.
void FakeEngine::Step::fail(bool on) {
    if (!on) {
        error = nullptr;
        return;
    }
    error = std::make_exception_ptr(std::runtime_error((name + QStringLiteral(" failed")).toStdString()));
    times = -1;
}

FakeEngine::FakeEngine() : now(singbox_tags::kAuto) {}

// Counts a call to the real engine for as long as the object lives. Callers keep it in an if
// condition around the co_await, so the count falls when the call ends, also when it ends by an
// exception.
FakeEngine::PassedOn::PassedOn(bool counted) : m_counted(counted) {
    if (m_counted) ++s_passedOn;
}

FakeEngine::PassedOn::~PassedOn() {
    if (m_counted) --s_passedOn;
}

// `real` holds bare operation names such as "groupInfo", not the recorded text with its argument.
FakeEngine::PassedOn FakeEngine::passOn(const QString &call) const { return PassedOn(real.contains(call)); }

// The entry is made on first use, so a test can script a step before the program ever calls it.
// The name stored here also goes into the error text of fail().
FakeEngine::Step &FakeEngine::step(const QString &name) {
    Step &s = m_steps[name];
    s.name = name;
    return s;
}

// Matching by prefix takes in longer names too: "stop" also counts "stop(sweep)", while
// "groupInfo:" followed by a group counts the calls for groups whose names begin that way.
int FakeEngine::count(const QString &prefix) const {
    int n = 0;
    for (const QString &c : calls)
        if (c.startsWith(prefix)) ++n;
    return n;
}

QStringList FakeEngine::callsOf(const QString &prefix) const {
    QStringList out;
    for (const QString &c : calls)
        if (c.startsWith(prefix)) out << c;
    return out;
}

// Leaves out the frequent state and latency queries, so that a test can compare the order of the
// remaining calls without depending on how often the program polls.
QStringList FakeEngine::lifecycle() const {
    QStringList out;
    for (const QString &c : calls)
        if (!c.startsWith("groupInfo") && !c.startsWith("groupNow") && !c.startsWith("cachedLatency") &&
            !c.startsWith("measureLatency") && !c.startsWith("isRunning") && !c.startsWith("helperAvailable"))
            out << c;
    return out;
}

// The callers build the call's text as a local first: a temporary built inside a
// co_await expression is not safe with this compiler.
QCoro::Task<void> FakeEngine::enter(QString call) {
    // Recorded before any wait or failure, so a call that is held or fails still shows in `calls`.
    calls << call;
    if (onEvent) onEvent(call);
    // Cuts the argument off to find the step: "groupInfo:x" gives "groupInfo" and "connect tun=1
    // reuse=0" gives "connect". Brackets are not cut, so "stop(sweep)" and
    // "helperAvailable(force)" are steps of their own, scripted apart from the plain forms.
    const QString name = call.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(' '), 0, 0);
    Step *s = &step(name);
    ++s->calls;
    if (s->gate) {
        // The call waits on its own copy, so the test may clear or replace the step's gate
        // meanwhile.
        auto gate = *s->gate;
        co_await gate;
    }
    if (s->delay.count() > 0) co_await platform::delay(s->delay);
    // Sent when the waiting is over, even if the call is about to fail. The error is looked at
    // only after this, so a test can still set it while the call is held.
    if (onEvent) onEvent(call + QStringLiteral(" done"));
    if (!s->error || s->times == 0) co_return;
    const std::exception_ptr error = s->error;
    // With `times` at 2, the first failure leaves 1, the second clears the error, and the third
    // call succeeds. The error was copied above because this line may drop it before the throw.
    if (s->times > 0 && --s->times == 0) s->error = nullptr;
    std::rethrow_exception(error);
}

// ---------------------------------------------------------------- the core

QCoro::Task<bool> FakeEngine::isRunning() {
    co_await enter(QStringLiteral("isRunning"));
    if (const PassedOn on = passOn(QStringLiteral("isRunning"))) co_return co_await engineItself().isRunning();
    co_return running;
}

QCoro::Task<void> FakeEngine::connect(Nodes nodes, bool tun, bool reuse) {
    const QString call = QStringLiteral("connect tun=%1 reuse=%2").arg(tun).arg(reuse);
    co_await enter(call);
    // Reached only if the step did not fail, so a failed connect leaves the record, the nodes and
    // `running` as they were. With `reuse` the ports already on record stay; a fresh start puts
    // the mixed port three above its base, and the control port too unless the test gave an
    // address.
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
    // Emitted last, so that listeners already find the new record, nodes and running state.
    emit EngineState::instance().coreStarted();
}

// The core keeps its ports and secret, and no signal is sent, because a reload is neither a start
// nor a stop.
QCoro::Task<void> FakeEngine::reload(Nodes nodes, bool tun) {
    const QString call = QStringLiteral("reload tun=%1").arg(tun);
    co_await enter(call);
    editRunningCore([tun](RunningCore &c) { c.tun = tun; });
    lastNodes = std::move(nodes);
}

QCoro::Task<bool> FakeEngine::restart() {
    co_await enter(QStringLiteral("restart"));
    // As the engine does: the core stopped, then started again on its ports.
    running = false;
    emit EngineState::instance().coreStopped();
    // A restart scripted to fail leaves the core stopped: listeners have heard coreStopped and no
    // coreRestarted follows.
    if (!restartResult) co_return false;
    running = true;
    emit EngineState::instance().coreRestarted();
    co_return true;
}

QCoro::Task<void> FakeEngine::stop(bool sweepElevatedOrphans) {
    const QString call = sweepElevatedOrphans ? QStringLiteral("stop(sweep)") : QStringLiteral("stop");
    co_await enter(call);
    running = false;
    emit EngineState::instance().coreStopped();
}

// The nodes outlive a stop in `lastNodes`, so `running` decides whether they are reported.
std::optional<ProxyEngine::Nodes> FakeEngine::runningNodes() const { return running ? lastNodes : std::nullopt; }

QCoro::Task<void> FakeEngine::logLastExitReport() { co_await enter(QStringLiteral("logLastExitReport")); }

QCoro::Task<void> FakeEngine::importCore() { co_await enter(QStringLiteral("importCore")); }

QCoro::Task<void> FakeEngine::shutdownForExit() { co_await enter(QStringLiteral("shutdownForExit")); }

// ---------------------------------------------------------------- system proxy, rights

QCoro::Task<void> FakeEngine::setSystemProxy() {
    co_await enter(QStringLiteral("setSystemProxy"));
    // When passed on, the proxy flag is left to the real engine; otherwise only the flag changes.
    if (const PassedOn on = passOn(QStringLiteral("setSystemProxy"))) co_await engineItself().setSystemProxy();
    else EngineState::instance().setSystemProxyOn(true);
}

QCoro::Task<void> FakeEngine::clearSystemProxy() {
    co_await enter(QStringLiteral("clearSystemProxy"));
    if (const PassedOn on = passOn(QStringLiteral("clearSystemProxy"))) co_await engineItself().clearSystemProxy();
    else EngineState::instance().setSystemProxyOn(false);
}

QCoro::Task<void> FakeEngine::setTunPermission() { co_await enter(QStringLiteral("setTunPermission")); }

QCoro::Task<void> FakeEngine::clearTunPermission() { co_await enter(QStringLiteral("clearTunPermission")); }

// Does not go through enter(), so it is not recorded and cannot be held or made to fail.
QCoro::Task<std::optional<platform::AdminPromptProblem>> FakeEngine::adminPromptMissing() {
    if (promptProblem == platform::AdminPromptProblem::none) co_return std::nullopt;
    co_return promptProblem;
}

// ---------------------------------------------------------------- the helper

QCoro::Task<bool> FakeEngine::helperAvailable(bool force) {
    const QString call = force ? QStringLiteral("helperAvailable(force)") : QStringLiteral("helperAvailable");
    co_await enter(call);
    co_return helper;
}

QCoro::Task<bool> FakeEngine::helperCoreOutdated() {
    co_await enter(QStringLiteral("helperCoreOutdated"));
    co_return helperOutdated;
}

QCoro::Task<void> FakeEngine::installHelper() {
    co_await enter(QStringLiteral("installHelper"));
    if (const PassedOn on = passOn(QStringLiteral("installHelper"))) co_await engineItself().installHelper();
    // Set only after the real install has returned, so one that throws leaves the helper's state
    // unchanged.
    helper = true;
    helperOutdated = false;
}

QCoro::Task<void> FakeEngine::uninstallHelper() {
    co_await enter(QStringLiteral("uninstallHelper"));
    if (const PassedOn on = passOn(QStringLiteral("uninstallHelper"))) co_await engineItself().uninstallHelper();
    helper = false;
}

// ---------------------------------------------------------------- the control API

QCoro::Task<std::optional<json>> FakeEngine::groupInfo(QString group) {
    const QString call = QStringLiteral("groupInfo:") + group;
    co_await enter(call);
    if (const PassedOn on = passOn(QStringLiteral("groupInfo"))) co_return co_await engineItself().groupInfo(group);
    // Stands for a group that cannot be read, which differs from an answer with an empty list.
    if (!groupAnswers) co_return std::nullopt;
    QStringList all;
    // A list set by the test wins. Otherwise nodes tagged a and b give a, b and the automatic tag,
    // in that order, whatever group was asked for; with no nodes yet the list is empty.
    if (members) all = *members;
    else if (lastNodes) all = NodeTags::nodeTags(*lastNodes) << singbox_tags::kAuto;
    json list = json::array();
    for (const QString &m : all) list.push_back(m.toStdString());
    co_return json{{"now", now.toStdString()}, {"all", list}};
}

QCoro::Task<std::optional<QString>> FakeEngine::groupNow(QString group) {
    const QString call = QStringLiteral("groupNow:") + group;
    co_await enter(call);
    if (const PassedOn on = passOn(QStringLiteral("groupNow"))) co_return co_await engineItself().groupNow(group);
    // Looked up per group and kept apart from `now`, which only groupInfo() reports. A test that
    // needs both to agree sets both.
    const auto it = groupNows.find(group);
    co_return it == groupNows.end() ? std::nullopt : std::optional<QString>(it->second);
}

// When not passed on, the switch is only recorded: `now` stays as it was until the test changes
// it.
QCoro::Task<void> FakeEngine::switchNode(QString tag) {
    const QString call = QStringLiteral("switchNode:") + tag;
    co_await enter(call);
    if (const PassedOn on = passOn(QStringLiteral("switchNode"))) co_await engineItself().switchNode(tag);
}

QCoro::Task<void> FakeEngine::setRoutingMode(QString mode) {
    const QString call = QStringLiteral("setRoutingMode:") + mode;
    co_await enter(call);
    if (const PassedOn on = passOn(QStringLiteral("setRoutingMode"))) co_await engineItself().setRoutingMode(mode);
}

QCoro::Task<std::optional<json>> FakeEngine::routingConfig() {
    co_await enter(QStringLiteral("routingConfig"));
    if (const PassedOn on = passOn(QStringLiteral("routingConfig"))) co_return co_await engineItself().routingConfig();
    co_return routing;
}

QCoro::Task<std::optional<int>> FakeEngine::cachedLatency(QString tag) {
    const QString call = QStringLiteral("cachedLatency:") + tag;
    co_await enter(call);
    if (const PassedOn on = passOn(QStringLiteral("cachedLatency"))) co_return co_await engineItself().cachedLatency(tag);
    const auto it = cached.find(tag);
    co_return it == cached.end() ? std::nullopt : std::optional<int>(it->second);
}

QCoro::Task<std::optional<int>> FakeEngine::measureLatency(QString tag, std::chrono::milliseconds timeout) {
    const QString call = QStringLiteral("measureLatency:") + tag;
    co_await enter(call);
    if (const PassedOn on = passOn(QStringLiteral("measureLatency"))) co_return co_await engineItself().measureLatency(tag, timeout);
    // Counted after enter(), so calls held at the gate do not add to the peak; three measurements
    // that overlap past it raise it to 3.
    mostMeasuring = std::max(mostMeasuring, ++measuring);
    // Lowers the count on every way out, including an exception during the wait.
    struct Done {
        int &n;
        ~Done() { --n; }
    } done{measuring};
    // The wait ends at the timeout at the latest. A measure time of 8 s with a timeout of 5 s
    // waits 5 s and gives no value, while one of exactly 5 s still answers.
    if (measureTime.count() > 0) co_await platform::delay(std::min(measureTime, timeout));
    const auto it = delays.find(tag);
    if (it == delays.end() || measureTime > timeout) co_return std::nullopt;
    co_return it->second;
}

// ---------------------------------------------------------------- rule sets

QCoro::Task<RuleSetUpdateResult> FakeEngine::updateRuleSets(std::optional<int> mixedPort) {
    const QString call = QStringLiteral("updateRuleSets:") + (mixedPort ? QString::number(*mixedPort) : QStringLiteral("direct"));
    co_await enter(call);
    // Keeps the port of the last update that got past its step; empty means a direct download.
    ruleSetPort = mixedPort;
    co_return ruleSets;
}

std::optional<QDateTime> FakeEngine::ruleSetDate() { return ruleSetDay; }

// ---------------------------------------------------------------- the host

QCoro::Task<void> FakeEngine::setUpTray() { co_await enter(QStringLiteral("setUpTray")); }

QCoro::Task<void> FakeEngine::removeTray() { co_await enter(QStringLiteral("removeTray")); }

bool FakeEngine::showsTray() { return trayShown; }

QCoro::Task<void> FakeEngine::quit() {
    co_await enter(QStringLiteral("quit"));
    // By default a quit is just recorded and the exit listeners are not asked.
    if (!askExitListeners) co_return;
    // The exit request's listeners run as at a real quit; the event loop stays.
    const platform::AppExitResponse answer = co_await platform::requestAppExit();
    // Added straight to the record, without a step or an event. If a listener refuses the exit,
    // "quit" stands there without "exited".
    if (answer == platform::AppExitResponse::exit) calls << QStringLiteral("exited");
}

QCoro::Task<bool> FakeEngine::launchesAtLogin() {
    co_await enter(QStringLiteral("launchesAtLogin"));
    co_return loginItem;
}

QCoro::Task<void> FakeEngine::setLaunchAtLogin(bool on) {
    // The recorded text does not carry the value, so a test reads the outcome from `loginItem`,
    // which a failing step leaves unchanged.
    co_await enter(QStringLiteral("setLaunchAtLogin"));
    loginItem = on;
}

std::optional<QString> FakeEngine::lanAddress() { return lan; }

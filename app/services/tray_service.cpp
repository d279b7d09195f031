/*
 * Mirrors the connection's state into the host's menu and carries clicks back. Outgoing data takes
 * three routes, reported states, phase changes and traffic changes, which all end as calls on one
 * method channel. Incoming clicks are checked in _macHandleAction, run as a spawned coroutine and
 * answered once they have finished; those that change the connection pass through a serial queue
 * first. init has to come before any click, because it supplies the engine and host pointers that
 * the actions use.
 */
#include "services/tray_service.h"

#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/app_lifecycle.h"
#include "platform/window_controller.h"
#include "services/app_logger.h"
#include "services/app_host.h"
#include "services/host_channel.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/proxy_engine.h"
#include "services/traffic_monitor.h"

#include <QMetaObject>

#include <memory>

namespace {

using platform::json;

platform::MethodChannel trayChannel() {
    return platform::MethodChannel(QString::fromLatin1(TrayService::kChannelName), platform::ChannelEnd::App);
}

// Set once the home screen reported a state, so that a state reported before the item
// existed is sent once it does.
bool g_stateReported = false;
// Actions that change the connection run one after another, each seeing the state the
// previous one left.
std::unique_ptr<platform::SerialQueue> g_actionQueue;
// Created on first use, so the first action after resetForTesting gets a fresh queue.
platform::SerialQueue &actionQueue() {
    if (!g_actionQueue) g_actionQueue = std::make_unique<platform::SerialQueue>();
    return *g_actionQueue;
}
// Empty until the first quit; afterwards it keeps the shared run that later quits join, even once
// that run has finished.
std::optional<platform::Deferred<void>> g_quitRun;
QMetaObject::Connection g_trafficConnection;
QMetaObject::Connection g_phaseConnection;
// What the menu's clicks act on, given at set-up.
ProxyEngine *g_engine = nullptr;
AppHost *g_host = nullptr;

// Kept apart from the quit run, because ExitCleanup::engineOnce can start the clean-up without the
// tray's quit.
std::optional<platform::Deferred<void>> g_exitCleanupRun;

// Takes the arguments by value, so the coroutine's frame owns them after the caller has returned.
// A failed send is dropped: the next change carries complete rates, not a difference.
QCoro::Task<void> sendTraffic(json arguments) {
    try {
        co_await trayChannel().invokeMethod(QStringLiteral("updateTraffic"), std::move(arguments));
    } catch (...) {
    }
}

// The stored state, sent again; a failed send waits for the next.
QCoro::Task<void> sendState() {
    try {
        co_await TrayService::_macUpdateState();
    } catch (...) {
    }
}

// Swallows every exception, so a failing clean-up still completes the shared run and whoever waits
// for it can go on with the exit.
QCoro::Task<void> runEngineExitCleanup(ProxyEngine *engine) {
    try {
        auto run = engine->shutdownForExit();
        co_await platform::withTimeout(std::move(run), platform::durations::exitBudget());
    } catch (...) {
    }
}

} // namespace

bool TrayService::_initialized = false;
std::optional<QString> TrayService::_currentNode;
QStringList TrayService::_allNodes;
std::map<QString, int> TrayService::_nodeLatency;

// Allocated with new and never deleted, so no destructor runs at process exit while connections
// may still refer to it.
TrayEvents &TrayService::events() {
    static TrayEvents *events = new TrayEvents;
    return *events;
}

// ---------------------------------------------------------------------------
// Public operations

QCoro::Task<void> TrayService::init(ProxyEngine &engine, AppHost &host) {
    // Stored before the check below, so a repeated init redirects the clicks without creating a
    // second item.
    g_engine = &engine;
    g_host = &host;
    if (_initialized) co_return;
    co_await _macInit();
    // Set only after _macInit has returned: if that throws, the flag stays false and a later init
    // tries again.
    _initialized = true;
    // The connection may have reported while the item did not exist yet.
    if (g_stateReported) {
        try {
            co_await _macUpdateState();
        } catch (...) {
            // The next report sends it again.
        }
    }
}

QCoro::Task<void> TrayService::updateState(TrayConnectionState state) {
    _currentNode = state.currentNode;
    _allNodes = state.allNodes;
    _nodeLatency = state.nodeLatency;
    // Recorded even when the item does not exist yet, because init and the phase handler read it
    // to decide whether there is a state to send.
    g_stateReported = true;
    if (!_initialized) co_return;
    co_await _macUpdateState();
}

QCoro::Task<void> TrayService::refreshLabels() {
    if (!_initialized) co_return;
    co_await _macUpdateState();
}

QCoro::Task<void> TrayService::destroy() {
    if (!_initialized) co_return;
    co_await _macDestroy();
    _initialized = false;
}

// ---------------------------------------------------------------------------
// Channel steps

nlohmann::ordered_json TrayService::_macMenuLabels() {
    nlohmann::ordered_json labels = nlohmann::ordered_json::object();
    labels["show_window"] = translate(TR_KEY("tray.show_window")).toStdString();
    labels["system_proxy"] = translate(TR_KEY("tray.system_proxy")).toStdString();
    labels["enhanced_mode"] = translate(TR_KEY("tray.enhanced_mode")).toStdString();
    labels["node_submenu"] = translate(TR_KEY("tray.node_submenu")).toStdString();
    labels["copy_export"] = translate(TR_KEY("tray.copy_export")).toStdString();
    labels["quit"] = translate(TR_KEY("tray.quit")).toStdString();
    return labels;
}

// The engine's facts are read at the moment of the call and only the node data comes from the
// stored fields, so a state sent again after a phase change is current even when no new node list
// was reported.
nlohmann::ordered_json TrayService::_trayState() {
    const EngineState &engine = EngineState::instance();
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["httpProxyEnabled"] = engine.systemProxyOn();
    state["tunActive"] = engine.enhancedModeActive();
    state["coreRunning"] = engine.coreRunning();
    // Without a current node the key is still sent, with JSON null as its value.
    state["currentNode"] = _currentNode ? nlohmann::ordered_json(_currentNode->toStdString()) : nlohmann::ordered_json();
    // Started as an explicit array, since a default-constructed value is null and an empty node
    // list would then go out as null instead of []. The latency map below starts as an object for
    // the same reason.
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const QString &n : _allNodes) nodes.push_back(n.toStdString());
    state["allNodes"] = nodes;
    nlohmann::ordered_json latency = nlohmann::ordered_json::object();
    for (const auto &[name, ms] : _nodeLatency) latency[name.toStdString()] = ms;
    state["nodeLatency"] = latency;
    state["proxyPort"] = engine.core().mixedPort;
    state["labels"] = _macMenuLabels();
    return state;
}

QCoro::Task<void> TrayService::_macInit() {
    // The handler is in place before the host can show anything to click.
    trayChannel().setMethodCallHandler(&TrayService::_macHandleAction);
    json arguments = json::object();
    arguments["iconPath"] = kIconPath;
    arguments["labels"] = json::parse(_macMenuLabels().dump());
    co_await trayChannel().invokeMethod(QStringLiteral("init"), std::move(arguments));
    // A lambda connection has no duplicate check, so without this a second set-up would send each
    // change twice. On the first set-up the handle is empty and disconnecting it does nothing.
    // Both signals are connected only after the host has answered, so an init that throws leaves
    // no new connection behind.
    QObject::disconnect(g_trafficConnection);
    g_trafficConnection = QObject::connect(&TrafficMonitor::traffic(), &TrafficValue::changed, &TrafficMonitor::traffic(),
                                           [](const TrafficSnapshot &) { _macPushTraffic(); });
    // A core that starts or ends shows in the menu at once, node list or not.
    QObject::disconnect(g_phaseConnection);
    g_phaseConnection = QObject::connect(&EngineState::instance(), &EngineState::phaseChanged, &EngineState::instance(), [](EnginePhase) {
        // Spawned because a signal handler cannot await. Before the first report the stored node
        // list is only the empty default, so nothing is sent.
        if (g_stateReported) platform::spawn(sendState(), QStringLiteral("tray state"));
    });
}

QCoro::Task<void> TrayService::_macUpdateState() {
    // The codec's maps carry no order; the ordered form only keeps logs readable.
    json arguments = json::parse(_trayState().dump());
    co_await trayChannel().invokeMethod(QStringLiteral("updateState"), std::move(arguments));
}

void TrayService::_macPushTraffic() {
    const TrafficSnapshot &snapshot = TrafficMonitor::traffic().value();
    json arguments = json::object();
    arguments["up"] = snapshot.up;
    arguments["down"] = snapshot.down;
    platform::spawn(sendTraffic(std::move(arguments)), QStringLiteral("tray traffic"));
}

QCoro::Task<void> TrayService::_macDestroy() {
    // Both connections go before the host is asked to remove the item, so no later traffic or
    // phase change starts a send to an item on its way out.
    QObject::disconnect(g_trafficConnection);
    g_trafficConnection = {};
    QObject::disconnect(g_phaseConnection);
    g_phaseConnection = {};
    co_await trayChannel().invokeMethod(QStringLiteral("destroy"));
}

// ---------------------------------------------------------------------------
// Actions

void TrayService::_macHandleAction(const platform::MethodCall &call, const platform::MethodResult &result) {
    // Other methods are acknowledged with null, so the host sees no error for them.
    if (call.method != QLatin1String("trayAction")) {
        result.success(nullptr);
        return;
    }
    const json &args = call.arguments;
    // Null is let through: the action stays empty, matches no branch in _runAction, and the call
    // succeeds without effect. A list or a number is refused.
    if (!args.is_null() && !args.is_object()) {
        result.error(QStringLiteral("BAD_ARGUMENTS"), QStringLiteral("trayAction arguments must be a map"));
        return;
    }
    QString action;
    std::optional<QString> nodeName;
    if (args.is_object()) {
        if (const auto it = args.find("action"); it != args.end()) {
            // Checked before the conversion, because get<std::string> throws on a value that is
            // not a string.
            if (!it->is_string()) {
                result.error(QStringLiteral("BAD_ARGUMENTS"), QStringLiteral("action must be text"));
                return;
            }
            action = QString::fromStdString(it->get<std::string>());
        }
        if (action == QLatin1String("switchNode")) {
            // A missing or null name leaves the optional empty; _runAction then returns without
            // switching anything.
            if (const auto it = args.find("nodeName"); it != args.end() && !it->is_null()) {
                if (!it->is_string()) {
                    result.error(QStringLiteral("BAD_ARGUMENTS"), QStringLiteral("nodeName must be text"));
                    return;
                }
                nodeName = QString::fromStdString(it->get<std::string>());
            }
        }
    }

    // The handler returns before the action is done, so the coroutine needs its own copy to answer
    // through.
    platform::MethodResult reply = result;
    // The lambda captures nothing and receives its data as parameters. Parameters live in the
    // coroutine's frame, whereas captures would live in the temporary lambda, which is gone once
    // this statement ends, possibly while the coroutine is still suspended.
    platform::spawn(
        [](QString action, std::optional<QString> nodeName, platform::MethodResult reply) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                // Showing the window and quitting never wait behind a switch under way.
                if (action == QLatin1String("showWindow")) {
                    co_await _showMainWindow();
                } else if (action == QLatin1String("quit")) {
                    co_await _performQuit();
                } else {
                    // The job is no coroutine itself: it only calls _runAction, whose by-value
                    // parameters keep the text for the whole run, so the job object need not
                    // outlive the call.
                    std::function<QCoro::Task<void>()> job = [action, nodeName]() { return _runAction(action, nodeName); };
                    co_await actionQueue().enqueue<void>(job);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // The host gets an error only for what escapes the action. A failed proxy toggle or
            // node switch is logged inside _runAction and answered with success.
            if (failure) reply.error(QStringLiteral("TRAY_ACTION_FAILED"), platform::describeException(failure));
            else reply.success(nullptr);
        }(action, nodeName, reply),
        QStringLiteral("tray action"));
}

QCoro::Task<void> TrayService::_runAction(QString action, std::optional<QString> nodeName) {
    if (action == QLatin1String("toggleProxy")) {
        // The engine records the new state and announces it to the screens.
        try {
            // The direction is chosen when the job runs, not when the click arrives. With the
            // proxy off, two quick clicks turn it on and then off again, because the second reads
            // the state the first one left.
            if (EngineState::instance().systemProxyOn()) co_await g_engine->clearSystemProxy();
            else co_await g_engine->setSystemProxy();
            co_await _macUpdateState();
        } catch (...) {
            appLogger().warning(QStringLiteral("[Tray] toggle system proxy failed: ") +
                                platform::describeException(std::current_exception()));
        }
    } else if (action == QLatin1String("toggleTun")) {
        // This only announces the wish, as the opposite of the present flag: with core().tun true,
        // listeners receive false. Changing the mode is up to them.
        emit events().tunToggleRequested(!EngineState::instance().core().tun);
    } else if (action == QLatin1String("switchNode")) {
        if (!nodeName) co_return;
        const QString name = *nodeName;
        try {
            co_await g_engine->switchNode(name);
            // Stored only after switchNode has returned, so a switch that throws leaves the
            // previous node in place, and before the send, which reads this field.
            _currentNode = name;
            co_await _macUpdateState();
            emit events().nodeSwitched(name);
        } catch (...) {
            appLogger().warning(QStringLiteral("[Tray] switch node failed: ") +
                                platform::describeException(std::current_exception()));
        }
    }
}

QCoro::Task<void> TrayService::_showMainWindow() {
    // A failure of the host call is ignored, so the window is shown and focused regardless.
    try {
        co_await hostChannel().invokeMethod(QStringLiteral("showDock"));
    } catch (...) {
    }
    platform::WindowController::instance().show();
    platform::WindowController::instance().focus();
}

QCoro::Task<void> TrayService::_performQuit() {
    if (!g_quitRun) {
        // Hiding comes first, so the window disappears while the slower steps run, and the host's
        // quit comes last because the clean-up needs the process alive. Hiding, tray removal,
        // engine clean-up and host quit each have their own try block, so a failure in one does
        // not skip the next.
        g_quitRun = platform::share([]() -> QCoro::Task<void> {
            try {
                platform::WindowController::instance().hide();
            } catch (...) {
            }
            // A tray that cannot be removed must not keep the proxy and the core alive.
            try {
                co_await destroy();
            } catch (...) {
                appLogger().warning(QStringLiteral("[Tray] remove tray failed: ") +
                                    platform::describeException(std::current_exception()));
            }
            try {
                // Joins a clean-up that the application's exit may already have started. This wait
                // has its own budget, separate from the one inside the clean-up.
                co_await platform::withTimeout(ExitCleanup::engineOnce(*g_engine), platform::durations::trayQuitEngineBudget());
            } catch (...) {
            }
            platform::WindowController::instance().setPreventClose(false);
            platform::WindowController::instance().destroy();
            try {
                co_await g_host->quit();
            } catch (...) {
            }
        }());
    }
    // A local copy is awaited, so the awaited object stays valid even if resetForTesting empties
    // the global meanwhile.
    auto run = *g_quitRun;
    co_await run;
}

// Clears this side only: no call goes to the host, so an item it already shows is not removed by
// this.
void TrayService::resetForTesting() {
    _initialized = false;
    _currentNode.reset();
    _allNodes.clear();
    _nodeLatency.clear();
    g_engine = nullptr;
    g_host = nullptr;
    g_stateReported = false;
    g_quitRun.reset();
    // A job still waiting in the old queue holds its own links to the chain, not the queue.
    g_actionQueue.reset();
    QObject::disconnect(g_trafficConnection);
    g_trafficConnection = {};
    QObject::disconnect(g_phaseConnection);
    g_phaseConnection = {};
    ExitCleanup::resetForTesting();
}

// ---------------------------------------------------------------------------
// Exit clean-up, once per process

QCoro::Task<void> ExitCleanup::engineOnce(ProxyEngine &engine) {
    // Only the first caller's engine is used; a later call joins the existing run whatever it
    // passes. The run holds a plain pointer, so that engine must outlive it.
    if (!g_exitCleanupRun) g_exitCleanupRun = platform::share(runEngineExitCleanup(&engine));
    auto run = *g_exitCleanupRun;
    co_await run;
}

// Stays true after the clean-up has finished, because the run is kept until resetForTesting.
bool ExitCleanup::started() { return g_exitCleanupRun.has_value(); }

void ExitCleanup::resetForTesting() {
    g_exitCleanupRun.reset();
}

#pragma once
// App's side of the host's menu-bar item (channel "ruvane/tray"). All state is static.
//
// It creates the item, keeps the node list the connection controller last reported and
// sends it with the engine's facts (whether a core runs, the system proxy, enhanced mode
// in force, proxy port) and translated menu titles, again whenever the engine's phase
// changes, forwards every change of the live traffic
// rates, and carries out the menu's clicks ("trayAction") on the engine and the host it
// was set up with: show the window, switch the system proxy, switch the node, quit. The
// enhanced-mode click and a node switched here are announced through
// TrayService::events(), which the connection controller follows.

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class AppHost;
class ProxyEngine;

namespace platform {
struct MethodCall;
class MethodResult;
} // namespace platform

// The node list the connection controller reports; every member is meant to be given.
// (Whether a core runs is the engine's phase, read where it is sent.)
struct TrayConnectionState {
    QStringList allNodes;
    std::optional<QString> currentNode;
    std::map<QString, int> nodeLatency;
};

// What the tray menu asks of the connection.
class TrayEvents : public QObject {
    Q_OBJECT
signals:
    // The enhanced-mode item was clicked: the mode not in force is wanted.
    void tunToggleRequested(bool wanted);
    // The node item switched the selector to `tag`.
    void nodeSwitched(const QString &tag);
};

class TrayService {
public:
    static constexpr const char *kChannelName = "ruvane/tray";
    static constexpr const char *kIconPath = "assets/tray_icon.png";

    // Creates the host's tray item once (again after destroy); its clicks act on `engine`
    // and `host` from then on.
    static QCoro::Task<void> init(ProxyEngine &engine, AppHost &host);
    // Stores the state and sends it to the host. Before the item exists the state is
    // only stored; it is sent as soon as init has created the item.
    static QCoro::Task<void> updateState(TrayConnectionState state);
    // Sends the stored state with freshly translated titles (after a language change).
    static QCoro::Task<void> refreshLabels();
    // Removes the tray item.
    static QCoro::Task<void> destroy();

    // Listeners connect with themselves as the context, so a closed page lets go by
    // itself. (A system-proxy switch is announced by the engine: EngineState.)
    static TrayEvents &events();

    // ---- state ----
    static bool _initialized;
    static std::optional<QString> _currentNode;
    static QStringList _allNodes;
    static std::map<QString, int> _nodeLatency;

    // The six menu titles by label key, translated now, in menu order.
    static nlohmann::ordered_json _macMenuLabels();
    // The "updateState" arguments built from the stored state.
    static nlohmann::ordered_json _trayState();

    // ---- internal steps ----
    static QCoro::Task<void> _macInit();
    static QCoro::Task<void> _macUpdateState();
    static QCoro::Task<void> _macDestroy();
    static void _macPushTraffic();
    // Handles one call from the host; answers through `result`.
    static void _macHandleAction(const platform::MethodCall &call, const platform::MethodResult &result);
    static QCoro::Task<void> _runAction(QString action, std::optional<QString> nodeName);
    static QCoro::Task<void> _showMainWindow();
    // The quit sequence; runs once, later calls wait for the same run.
    static QCoro::Task<void> _performQuit();

    static void resetForTesting();
};

// The engine's exit clean-up, run at most once per process: the tray's quit and the
// application's exit request both wait for the same run of `engine`'s clean-up, which is
// given up after the exit budget (6 s).
class ExitCleanup {
public:
    static QCoro::Task<void> engineOnce(ProxyEngine &engine);
    static bool started();
    static void resetForTesting();
};

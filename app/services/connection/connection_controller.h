#pragma once
// The connection, for as long as the application runs: the subscription fetch with the
// offline preload, the node-application chain with its fingerprint (start, adopt,
// reload), the restart policy after a core that ends on its own, offline mode and
// reconnect, the system-proxy and enhanced-mode switches, the selected node (selector
// polling, latencies, switching) and the routing mode. It reaches the core through a
// ProxyEngine and writes the engine's phase (EngineState::phase): whether a core runs is
// that one fact for every reader. The home view, the tray and the settings pages read
// the controller and the phase; none of them asks another.
//
// Its work belongs to a session: the home screen opens one when it shows a signed-in
// dashboard and closes it when it goes. Work of a closed session stops at its next
// check; the core keeps running.

#include "models/user_subscribe.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/proxy_engine.h"
#include "services/tray_service.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

enum class ToastKind; // services/toast.h

class ConnectionController : public QObject {
    Q_OBJECT
public:
    using NodeList = ProxyEngine::Nodes;
    using LatencyMap = std::map<QString, std::optional<int>>;

    // What the connection is, as the home screen names it.
    enum class ConnectionStatus {
        notConnected, // no core, none being started
        connecting,   // a start is under way
        failed,       // the last start failed, or the core ended twice in a row (startError)
        notProtected, // the core runs, but neither the system proxy nor enhanced mode is on
        connected,    // the core runs and traffic goes through it
    };

    // Live latency tests running at once.
    static constexpr int kLatencyTestsInFlight = 16;

    explicit ConnectionController(ProxyEngine &engine, QObject *parent = nullptr);
    ~ConnectionController() override;

    // The application's controller, on the engine itself; its tray reports reach the
    // tray item.
    static ConnectionController &instance();
    ProxyEngine &engine() const { return m_engine; }

    // ---- the session ----
    // Opens a session (the first opener starts it: the first fetch, the status check and
    // the listeners of the engine and the tray; later openers share it).
    void open();
    // Closes an opener's share; the last one ends the session: listeners released, the
    // reconnect timer stopped. Work under way stops at its next check.
    void close();
    bool isLive() const { return m_openers > 0; }

    // ---- operations ----
    // The subscription and its nodes; never fails. In offline mode a reconnect attempt.
    QCoro::Task<void> fetchSubscribe();
    // The refresh controls: a fetch that says how it went (a success or an error toast
    // with the reason); offline, a reconnect attempt the user asked for.
    QCoro::Task<void> refreshByUser();
    QCoro::Task<void> toggleHttpProxy();
    QCoro::Task<void> toggleTunMode();
    // A node chosen in the node selector: shown, remembered and switched to. When the
    // core refuses the switch, the node the core reports is shown instead.
    QCoro::Task<void> selectNode(QString tag);
    // The user's retry after a failed start or a core that kept ending: starts the core
    // on the current node list (the system proxy comes back when it was on when the
    // core ended).
    QCoro::Task<void> retryConnection();
    // The user's reconnect from the offline banner or sheet: one attempt, a failure
    // shown as a warning.
    QCoro::Task<void> reconnect();
    // A test of the latencies of `tags` (the node selector's test of all nodes): each is
    // tested live, a bounded number at a time, and each answer is merged into the
    // latencies by tag; then the current member of each group tag among them is asked
    // for and laid over the known ones. The run goes stale once the session ends, the
    // core stops or starts again, a newer run begins or `listening` turns false: from
    // then on its answers are dropped and its untested tags are not tested. `onAnswer`
    // hears each delay kept. Completes with the group members found, or none when stale.
    QCoro::Task<std::optional<QHash<QString, QString>>> testNodeLatencies(
        QStringList tags, std::function<bool()> listening,
        std::function<void(const QString &tag, std::optional<int> ms)> onAnswer);

    // ---- the routing mode ----
    // The mode the user chose (given to every new core); none until one was chosen.
    const std::optional<QString> &routingMode() const { return m_routingMode; }
    // Changes the running core's mode in place (when one runs) and keeps the choice;
    // false, and nothing kept, when the core did not take it.
    QCoro::Task<bool> setRoutingMode(QString mode);
    // The running core's routing configuration ("mode", "mode-list"); none without a
    // core or an answer.
    QCoro::Task<std::optional<nlohmann::json>> routingConfig();

    // ---- the core for the settings pages ----
    // Restarts the core with what is stored (after a change of rules, chained proxies or
    // LAN sharing); false when no core runs or it could not restart.
    QCoro::Task<bool> restartCore();
    // Sign-out and session expiry: the system proxy off the core, the core stopped.
    QCoro::Task<void> clearSystemProxy();
    QCoro::Task<void> stopCore();

    // ---- fields ----
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<SubscribeData> &subscribe() const { return m_subscribe; }
    const std::optional<QString> &appliedFingerprint() const { return m_appliedFingerprint; }
    const NodeList &nodes() const { return m_nodes; }
    // The subscription has a plan, but its node list came back empty (the panel lists
    // no servers for it yet): no core is started for it.
    bool noServers() const { return m_noServers; }
    // The rate label by tag of the current node list ("1.5x").
    const QHash<QString, QString> &nodeRates() const { return m_nodeRates; }
    // The engine's phase: a core runs (or is being started).
    bool coreRunning() const { return EngineState::instance().coreRunning(); }
    bool starting() const { return EngineState::instance().phase() == EnginePhase::starting; }
    ConnectionStatus connectionStatus() const;
    // Why the core does not run: the last start's failure, or its repeated ends (shown
    // with a retry). None while it runs or starts.
    const std::optional<QString> &startError() const { return m_startError; }
    // The core ended twice within a minute: no start happens until the user retries.
    bool startsHalted() const { return m_startsHalted; }
    // The system-proxy mode as shown: the engine's, or the wanted one while a switch runs.
    bool httpProxyEnabled() const;
    // Enhanced mode as shown: the mode in force (as last started), or the wanted one
    // while a switch runs.
    bool tunMode() const;
    int inboundPort() const;
    const std::optional<QString> &currentNode() const { return m_currentNode; }
    const QStringList &allNodes() const { return m_allNodes; }
    const LatencyMap &nodeLatency() const { return m_nodeLatency; }
    const QHash<QString, QString> &groupNows() const { return m_groupNows; }
    bool latencyLoading() const { return m_latencyLoading; }
    int selectorEpoch() const { return m_selectorEpoch; }
    // When the last fetch started, on platform::now().
    const std::optional<std::chrono::milliseconds> &lastFetchAt() const { return m_lastFetchAt; }
    bool fetchedOnline() const { return m_fetchedOnline; }
    const std::optional<QDateTime> &snapshotCachedAt() const { return m_snapshotCachedAt; }
    const std::optional<QDateTime> &offlineCachedAt() const { return m_offlineCachedAt; }
    // The offline snapshot's time as the banner shows it ("—" when unknown).
    QString offlineCachedAtText() const;
    bool reconnecting() const { return m_reconnecting; }
    // Whether the reconnect timer runs (tests).
    bool reconnectTimerRunning() const { return m_reconnectTimer.isActive(); }
    bool tunToggling() const { return m_tunToggling; }
    bool refreshSpinning() const { return m_refreshSpinning; }

    // The pending tail of the node-application chain (tests wait for it).
    platform::Deferred<void> applyQueue() const { return m_applyQueue; }

    // Shows the helper-install offer and completes with the user's answer; unset means
    // the offer is dismissed. The home view sets it to its bottom sheet.
    std::function<QCoro::Task<bool>()> installServicePrompt;
    // Brings the application window up (the home view sets it): an offer asked for from
    // the tray menu is not to open in a hidden window.
    std::function<QCoro::Task<void>()> showWindow;

    // Forgets the routing mode read at creation and ends any session (tests).
    void resetForTesting();

signals:
    // A field that the home view shows changed.
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // What the tray menu shows of the connection changed.
    void trayStateChanged(const TrayConnectionState &state);
    // A subscription arrived online: time for the once-per-process update check.
    void updateCheckDue(const QString &token);
    // A reconnect found the panel and the session again (the notices are fetched anew).
    void backOnline();

private:
    // Work started in session `session` goes on only while it is the open one.
    bool live(quint64 session) const { return isLive() && m_session == session; }
    void startSession();
    void endSession();

    // The phase as this controller knows it: the core runs, is being started, or not
    // (failed when a start error is shown).
    void setPhase(EnginePhase phase);
    void markStopped();

    QCoro::Task<void> preloadSnapshot();
    // Shows a saved subscription and applies its nodes; the application's failure, if
    // any, described.
    QCoro::Task<std::optional<QString>> showAndApply(NodeList nodes, SubscribeData subscribe);
    // Appends one node application to the chain; the result completes when it has run
    // and fails with its failure.
    platform::Deferred<void> queueApplyNodes(NodeList nodes, SubscribeData subscribe);
    QCoro::Task<void> applyNodes(NodeList nodes, SubscribeData subscribe);
    // Runs `body` on the node-application chain after every earlier entry.
    platform::Deferred<void> enqueue(std::function<QCoro::Task<void>()> body);
    void setNodes(NodeList nodes);

    QCoro::Task<void> fetchSelectorInfo();
    QCoro::Task<void> fetchCachedLatencies(QStringList tags, int epoch);
    QCoro::Task<void> fetchGroupNows(int epoch);
    // Live latency tests of `tags`, kLatencyTestsInFlight at a time. While `current`
    // is false no test begins and an answer that arrives is dropped; `onAnswer` takes
    // the others.
    QCoro::Task<void> measureLatencies(QStringList tags, std::function<bool()> current,
                                       std::function<void(const QString &tag, std::optional<int> ms)> onAnswer);
    // The core's current member of each of `groups`, leaving out empty answers.
    QCoro::Task<QHash<QString, QString>> askGroupNows(QStringList groups);
    static bool isGroupTag(const QString &tag);
    void syncTrayState();

    QCoro::Task<void> syncConnectionStatus();
    QCoro::Task<void> toggleTunModeFrom(bool fromTray);
    QCoro::Task<void> toggleTunModeSteps(bool want);
    QCoro::Task<bool> promptInstallDaemonIfNeeded(bool fromTray);

    // The core ended on its own: shown stopped, then started again once on the same
    // node list, unless it already ended within the last minute.
    void onCoreExited(const CoreExit &exit);
    // The text of a failed start as the home screen shows it.
    static QString startFailureText(const std::exception_ptr &failure);
    // The one toast of a failed enhanced-mode switch: the administrator prompt dismissed;
    // the system unable to ask for administrator rights at all (its cause); the host's
    // failed core start (a translated summary and the core's own detail); anything else
    // the generic text.
    static QString tunSwitchFailureText(const std::exception_ptr &failure);

    QCoro::Task<void> applyOfflineSnapshot();
    // One attempt to leave offline mode; `manual` (the user's request) reports a failure.
    QCoro::Task<void> tryReconnect(bool manual);
    void startReconnectTimer();
    void stopReconnectTimer();

    void setRefreshSpin(bool on);
    void redraw() { emit changed(); }

    ProxyEngine &m_engine;
    std::optional<QString> m_routingMode;
    int m_openers = 0;
    // Counts the sessions; work compares it with the one it started in.
    quint64 m_session = 0;

    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<SubscribeData> m_subscribe;
    std::optional<QString> m_appliedFingerprint;
    NodeList m_nodes;
    bool m_noServers = false;
    QHash<QString, QString> m_nodeRates;
    std::optional<QString> m_startError;
    bool m_startsHalted = false;
    // When the core last ended on its own (on platform::now()).
    std::optional<std::chrono::milliseconds> m_lastUnexpectedExitAt;
    // The system proxy was on when the core ended: a retry puts it back.
    bool m_proxyWantedAfterExit = false;
    // The helper offer of an enhanced-mode request is open.
    bool m_tunOffering = false;
    // The system-proxy mode wanted while its switch runs (the newest switch's).
    std::optional<bool> m_proxySwitchTarget;
    int m_proxySwitchGeneration = 0;
    std::optional<QString> m_currentNode;
    QStringList m_allNodes;
    LatencyMap m_nodeLatency;
    QHash<QString, QString> m_groupNows;
    bool m_latencyLoading = false;
    // The polling generation whose fill set m_latencyLoading.
    int m_latencyLoadingEpoch = 0;
    int m_selectorEpoch = 0;
    // The newest test of all nodes.
    int m_latencyTestRun = 0;
    platform::Deferred<void> m_applyQueue;
    std::optional<std::chrono::milliseconds> m_lastFetchAt;
    // Why the last subscription fetch failed; none after one that succeeded.
    std::optional<QString> m_lastFetchError;
    // The fetch itself showed that failure to the user (a node list refused).
    bool m_lastFetchErrorShown = false;
    bool m_snapshotPreloadStarted = false;
    std::optional<QDateTime> m_snapshotCachedAt;
    bool m_fetchedOnline = false;
    std::optional<QDateTime> m_offlineCachedAt;
    bool m_reconnecting = false;
    platform::Timer m_reconnectTimer;
    bool m_tunToggling = false;
    // The enhanced mode wanted while its switch runs.
    bool m_tunSwitchTarget = false;
    bool m_refreshSpinning = false;
};

#pragma once
// The home tab's state: the connection's periodic work (subscription fetch with the
// offline preload, the node-application chain, selector polling, latencies, node
// switching, the system-proxy and enhanced-mode switches, offline mode). It holds no
// widgets: the view draws its fields on `changed` and shows its toasts; the engine is
// reached through HomeEngineOps, its facts and announcements through EngineState.

#include "models/user_subscribe.h"
#include "screens/dash/home/notice_carousel_state.h"
#include "services/singbox/engine_state.h"
#include "services/tray_service.h"

#include "platform/async.h"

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
#include <vector>

class QTimer;
enum class ToastKind; // services/toast.h

// The engine calls of the home screen. Each defaults to the engine's own operation;
// tests script them.
struct HomeEngineOps {
    using Nodes = nlohmann::ordered_json;

    std::function<QCoro::Task<bool>()> isRunning;
    // Start on fresh ports (or on the current ones).
    std::function<QCoro::Task<void>(Nodes nodes, bool tun, bool reuseCurrentPorts)> connect;
    // Give the running core a new node list on its ports.
    std::function<QCoro::Task<void>(Nodes nodes, bool tun)> reload;
    std::function<QCoro::Task<void>()> stop;
    // The node list the running core was last given (none before the first).
    std::function<std::optional<Nodes>()> runningNodes;
    std::function<QCoro::Task<void>()> setSystemProxy;
    std::function<QCoro::Task<void>()> clearSystemProxy;
    std::function<QCoro::Task<void>()> setTunPermission;
    std::function<QCoro::Task<void>()> clearTunPermission;
    // The privileged helper: answering, and its installation.
    std::function<QCoro::Task<bool>()> helperAvailable;
    std::function<QCoro::Task<void>()> installHelper;
    // The error of a system that cannot ask for administrator rights at all (no prompt
    // tool), found out without asking; null when it can.
    std::function<std::exception_ptr()> adminPromptMissing;
    // The control API.
    std::function<QCoro::Task<std::optional<nlohmann::json>>(QString group)> groupInfo;
    std::function<QCoro::Task<std::optional<QString>>(QString group)> groupNow;
    std::function<QCoro::Task<void>(QString tag)> switchNode;
    std::function<QCoro::Task<void>(QString mode)> setClashMode;
    std::function<QCoro::Task<std::optional<int>>(QString tag)> cachedLatency;
    std::function<QCoro::Task<std::optional<int>>(QString tag, std::chrono::milliseconds timeout)> measureLatency;
    // The rule-set refresh through the core's mixed port.
    std::function<QCoro::Task<void>(int mixedPort)> updateRuleSets;

    static HomeEngineOps defaults();
};

class HomePageState : public QObject {
    Q_OBJECT
public:
    // The node records in one JSON array, the form the engine and the builder read.
    using NodeList = HomeEngineOps::Nodes;
    using LatencyMap = std::map<QString, std::optional<int>>;

    // What the connection is, as the card names it.
    enum class ConnectionStatus {
        notConnected, // no core, none being started
        connecting,   // a start is under way
        failed,       // the last start failed, or the core ended twice in a row (startError)
        notProtected, // the core runs, but neither the system proxy nor enhanced mode is on
        connected,    // the core runs and traffic goes through it
    };

    // Live latency tests running at once.
    static constexpr int kLatencyTestsInFlight = 16;

    explicit HomePageState(HomeEngineOps engine = HomeEngineOps::defaults(), QObject *parent = nullptr);
    ~HomePageState() override;

    // Creation steps: the show and hide listener, the saved node, the first fetch and
    // the status check, the engine's and the tray's signals.
    void initState();
    // Releases the listener and the signals, stops the timers. Work under way stops at
    // its next check; the core keeps running.
    void dispose();
    bool isLive() const { return m_initialized && !m_disposed; }

    // ---- operations of the dashboard ----
    // Fetches again when none ran yet or 300 s or more have passed since the last.
    void refresh();
    void pauseCarousel();
    void resumeCarousel();
    // The application window was shown (true) or hidden (false).
    void onAppVisibility(bool shown);

    // ---- operations of the view ----
    // The subscription and its nodes; never fails.
    QCoro::Task<void> fetchSubscribe();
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
    // The offline snapshot's time as the banner shows it ("—" when unknown).
    QString offlineCachedAtText() const;
    // Whether the reconnect timer runs (tests).
    bool reconnectTimerRunning() const { return bool(_reconnectTimer); }
    // The "already purchased" button: fetches the subscription again, once at a time
    // (purchaseRefreshing() is set meanwhile and a second call does nothing).
    QCoro::Task<void> refreshAfterPurchase();
    // The refresh controls: a fetch that says how it went (a success or an error toast
    // with the reason); offline, a reconnect attempt the user asked for.
    QCoro::Task<void> refreshByUser();
    // A test of the latencies of `tags` (the node selector's test of all nodes): each is
    // tested live, a bounded number at a time, and each answer is merged into the
    // latencies by tag; then the current member of each group tag among them is asked
    // for and laid over the known ones. The run goes stale once the page goes, the core
    // stops or starts again, a newer run begins or `listening` turns false: from then on
    // its answers are dropped and its untested tags are not tested. `onAnswer` hears
    // each delay kept. Completes with the group members found, or none when stale.
    QCoro::Task<std::optional<QHash<QString, QString>>> testNodeLatencies(
        QStringList tags, std::function<bool()> listening,
        std::function<void(const QString &tag, std::optional<int> ms)> onAnswer);

    // ---- fields ----
    bool loading() const { return _loading; }
    const std::optional<QString> &error() const { return _error; }
    const std::optional<SubscribeData> &subscribe() const { return _subscribe; }
    const std::optional<QString> &appliedFingerprint() const { return _appliedFingerprint; }
    const NodeList &nodes() const { return _nodes; }
    // The rate label by tag of the current node list ("1.5x").
    const QHash<QString, QString> &nodeRates() const { return _nodeRates; }
    bool coreRunning() const { return _coreRunning; }
    ConnectionStatus connectionStatus() const;
    // A start of the core by this page is under way.
    bool starting() const { return _starting; }
    // Why the core does not run: the last start's failure, or its repeated ends (shown
    // with a retry). None while it runs or starts.
    const std::optional<QString> &startError() const { return _startError; }
    // The core ended twice within a minute: no start happens until the user retries.
    bool startsHalted() const { return _startsHalted; }
    // The system-proxy mode as shown: the engine's, or the wanted one while a switch runs.
    bool httpProxyEnabled() const;
    // Enhanced mode as shown: the engine's, or the wanted one while a switch runs.
    bool tunMode() const;
    int inboundPort() const;
    const std::optional<QString> &currentNode() const { return _currentNode; }
    const QStringList &allNodes() const { return _allNodes; }
    const LatencyMap &nodeLatency() const { return _nodeLatency; }
    const QHash<QString, QString> &groupNows() const { return _groupNows; }
    bool latencyLoading() const { return _latencyLoading; }
    int selectorEpoch() const { return _selectorEpoch; }
    const std::optional<QDateTime> &lastFetchAt() const { return _lastFetchAt; }
    bool fetchedOnline() const { return _fetchedOnline; }
    const std::optional<QDateTime> &snapshotCachedAt() const { return _snapshotCachedAt; }
    const std::optional<QDateTime> &offlineCachedAt() const { return _offlineCachedAt; }
    bool reconnecting() const { return _reconnecting; }
    bool tunToggling() const { return _tunToggling; }
    bool noticePaused() const { return m_notices->paused(); }
    // The notices: the carousel's list, page, timer and popups.
    NoticeCarouselState *notices() const { return m_notices; }
    bool refreshSpinning() const { return _refreshSpinning; }
    bool purchaseRefreshing() const { return _purchaseRefreshing; }

    // The pending tail of the node-application chain (tests wait for it).
    platform::Deferred<void> applyQueue() const { return _applyQueue; }

    // Shows the helper-install offer and completes with the user's answer; unset means
    // the offer is dismissed. The view sets it to its bottom sheet.
    std::function<QCoro::Task<bool>()> installServicePrompt;
    // Brings the application window up (the view sets it): an offer asked for from the
    // tray menu is not to open in a hidden window.
    std::function<QCoro::Task<void>()> showWindow;

signals:
    // A field that the view shows changed.
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // What the tray menu shows of the connection changed.
    void trayStateChanged(const TrayConnectionState &state);
    // A subscription arrived online: time for the once-per-process update check.
    void updateCheckDue(const QString &token);

private:
    QCoro::Task<void> _preloadSnapshot();
    // Appends one node application to the chain; the result completes when it has run
    // and fails with its failure.
    platform::Deferred<void> _queueApplyNodes(NodeList nodes, SubscribeData subscribe);
    QCoro::Task<void> _applyNodes(NodeList nodes, SubscribeData subscribe);
    // Runs `body` on the node-application chain after every earlier entry.
    platform::Deferred<void> _enqueue(std::function<QCoro::Task<void>()> body);
    void _setNodes(NodeList nodes);

    QCoro::Task<void> _fetchSelectorInfo();
    QCoro::Task<void> _fetchCachedLatencies(QStringList tags, int epoch);
    QCoro::Task<void> _fetchGroupNows(int epoch);
    // Live latency tests of `tags`, kLatencyTestsInFlight at a time. While `current`
    // is false no test begins and an answer that arrives is dropped; `onAnswer` takes
    // the others.
    QCoro::Task<void> _measureLatencies(QStringList tags, std::function<bool()> current,
                                        std::function<void(const QString &tag, std::optional<int> ms)> onAnswer);
    // The core's current member of each of `groups`, leaving out empty answers.
    QCoro::Task<QHash<QString, QString>> _askGroupNows(QStringList groups);
    static bool _isGroupTag(const QString &tag);
    void _syncTrayState();

    QCoro::Task<void> _syncConnectionStatus();
    QCoro::Task<void> _toggleTunMode(bool fromTray);
    QCoro::Task<void> _toggleTunModeSteps(bool want);
    QCoro::Task<bool> _promptInstallDaemonIfNeeded(bool fromTray);

    // The core ended on its own: shown stopped, then started again once on the same
    // node list, unless it already ended within the last minute.
    void _onCoreExited(const CoreExit &exit);
    // The text of a failed start as the card shows it.
    static QString _startFailureText(const std::exception_ptr &failure);

    QCoro::Task<void> _applyOfflineSnapshot();
    // One attempt to leave offline mode; `manual` (the user's request) reports a failure.
    QCoro::Task<void> _tryReconnect(bool manual);
    void _startReconnectTimer();
    void _stopReconnectTimer();

    void _setRefreshSpin(bool on);
    void _redraw() { emit changed(); }

    HomeEngineOps m_engine;
    NoticeCarouselState *m_notices;
    bool m_initialized = false;
    bool m_disposed = false;

    bool _loading = true;
    std::optional<QString> _error;
    std::optional<SubscribeData> _subscribe;
    std::optional<QString> _appliedFingerprint;
    NodeList _nodes;
    QHash<QString, QString> _nodeRates;
    bool _coreRunning = false;
    bool _starting = false;
    std::optional<QString> _startError;
    bool _startsHalted = false;
    // When the core last ended on its own (the steady clock's milliseconds).
    std::optional<qint64> _lastUnexpectedExitAt;
    // The system proxy was on when the core ended: a retry puts it back.
    bool _proxyWantedAfterExit = false;
    // The helper offer of an enhanced-mode request is open.
    bool _tunOffering = false;
    // The system-proxy mode wanted while its switch runs (the newest switch's).
    std::optional<bool> _proxySwitchTarget;
    int _proxySwitchGeneration = 0;
    std::optional<QString> _currentNode;
    QStringList _allNodes;
    LatencyMap _nodeLatency;
    QHash<QString, QString> _groupNows;
    bool _latencyLoading = false;
    // The polling generation whose fill set _latencyLoading.
    int _latencyLoadingEpoch = 0;
    int _selectorEpoch = 0;
    // The newest test of all nodes.
    int _latencyTestRun = 0;
    platform::Deferred<void> _applyQueue;
    std::optional<QDateTime> _lastFetchAt;
    bool _snapshotPreloadStarted = false;
    std::optional<QDateTime> _snapshotCachedAt;
    bool _fetchedOnline = false;
    std::optional<QDateTime> _offlineCachedAt;
    bool _reconnecting = false;
    QPointer<QTimer> _reconnectTimer;
    bool _tunToggling = false;
    // The enhanced mode wanted while its switch runs.
    bool _tunSwitchTarget = false;
    bool _refreshSpinning = false;
    bool _purchaseRefreshing = false;
    // Why the last subscription fetch failed; none after one that succeeded.
    std::optional<QString> _lastFetchError;
};

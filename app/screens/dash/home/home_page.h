#pragma once
// The home tab: HomePage is the view, HomePageState the state object that owns the
// connection's periodic work (subscription fetch, node application, selector polling,
// latencies, the system-proxy and enhanced-mode switches). The state holds no widgets;
// it asks for toasts and the helper-install prompt through its signal and hook, and the
// view draws its fields on every `changed`.
//
// The state's operations are spread over several sources: home_page.cpp (fields,
// creation, disposal, callbacks), home_state.cpp (connection logic), home_layouts.cpp
// (the view).

#include "services/tray_service.h"
#include "models/user_subscribe.h"
#include "services/toast.h"

#include "platform/async.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QTimer;

// What the tray menu shows of the connection.
class HomePageState : public QObject {
    Q_OBJECT
public:
    using NodeList = std::vector<nlohmann::json>;
    using LatencyMap = std::map<QString, std::optional<int>>;

    explicit HomePageState(QObject *parent = nullptr);
    ~HomePageState() override;

    // Creation steps (listener, saved node, first fetch, status sync, callbacks).
    void initState();
    // Releases the listener, clears the callbacks, stops the timers. Work under way
    // stops at its next check; the core keeps running.
    void dispose();
    bool isLive() const { return m_initialized && !m_disposed; }

    // ---- operations the dashboard calls ----
    // Fetches again when none ran yet or 300 s or more have passed since the last.
    void refresh();
    void pauseCarousel();
    void resumeCarousel();
    // The application window was shown (true) or hidden (false).
    void onAppVisibility(bool shown);

    // ---- fields, read by the view and by tests ----
    bool loading() const { return _loading; }
    const std::optional<QString> &error() const { return _error; }
    const std::optional<SubscribeData> &subscribe() const { return _subscribe; }
    const std::optional<QString> &appliedFingerprint() const { return _appliedFingerprint; }
    const NodeList &nodes() const { return _nodes; }
    bool coreRunning() const { return _coreRunning; }
    bool httpProxyEnabled() const { return _httpProxyEnabled; }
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
    bool noticePaused() const { return _noticePaused; }
    bool refreshSpinning() const { return _refreshSpinning; }
    bool tunMode() const;
    int inboundPort() const;

    // ---- connection logic (home_state.cpp) ----
    QCoro::Task<void> _fetchSubscribe();
    QCoro::Task<void> _preloadSnapshot();
    // Appends one node application to the chain; the result completes when it has run
    // and fails with its failure.
    platform::Deferred<void> _queueApplyNodes(NodeList nodes, SubscribeData subscribe);
    QCoro::Task<void> _applyNodes(NodeList nodes, SubscribeData subscribe);
    QCoro::Task<void> _fetchSelectorInfo();
    QCoro::Task<void> _fetchCachedLatencies(QStringList tags, int epoch);
    QCoro::Task<void> _fetchGroupNows(int epoch);
    QCoro::Task<void> _onNodeSelected(QString tag);
    static bool _isGroupTag(const QString &tag);
    void _syncTrayState();
    QCoro::Task<void> _syncConnectionStatus();
    QCoro::Task<void> _toggleHttpProxy();
    QCoro::Task<void> _toggleTunMode();
    QCoro::Task<bool> _promptInstallDaemonIfNeeded();
    // Offline-mode steps used by the fetch.
    QCoro::Task<void> _applyOfflineSnapshot();
    QCoro::Task<void> _tryReconnect(bool manual = false);
    void _startReconnectTimer();
    QCoro::Task<void> _fetchNotices();

    // The pending tail of the node-application chain (tests wait for it).
    platform::Deferred<void> applyQueue() const { return _applyQueue; }

    // ---- hooks ----
    // Shows the helper-install offer and completes with the user's answer; unset means
    // the offer is dismissed. The view sets it to its bottom sheet.
    std::function<QCoro::Task<bool>()> installServicePrompt;

    // Where the tray state goes: the tray bridge (tests replace it; unset: nowhere).
    static std::function<void(const TrayConnectionState &)> trayStateSink;
    // The once-per-process update check with the subscription token (tests replace it;
    // unset: none).
    static std::function<void(QString token)> updateCheck;
    static void resetHooksForTesting();

signals:
    // A field that the view shows changed.
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

private:
    // Runs `body` on the node-application chain after every earlier entry.
    platform::Deferred<void> _enqueue(std::function<QCoro::Task<void>()> body);
    QCoro::Task<void> _toggleTunModeSteps(bool want);
    void _setRefreshSpin(bool on);
    void _redraw() { emit changed(); }

    bool m_initialized = false;
    bool m_disposed = false;

    bool _loading = true;
    std::optional<QString> _error;
    std::optional<SubscribeData> _subscribe;
    std::optional<QString> _appliedFingerprint;
    NodeList _nodes;
    bool _coreRunning = false;
    bool _httpProxyEnabled = false;
    std::optional<QString> _currentNode;
    QStringList _allNodes;
    LatencyMap _nodeLatency;
    QHash<QString, QString> _groupNows;
    bool _latencyLoading = false;
    // The polling generation whose fill set _latencyLoading.
    int _latencyLoadingEpoch = 0;
    int _selectorEpoch = 0;
    platform::Deferred<void> _applyQueue;
    std::optional<QDateTime> _lastFetchAt;
    bool _snapshotPreloadStarted = false;
    std::optional<QDateTime> _snapshotCachedAt;
    bool _fetchedOnline = false;
    std::optional<QDateTime> _offlineCachedAt;
    bool _reconnecting = false;
    QPointer<QTimer> _reconnectTimer;
    bool _tunToggling = false;
    bool _purchaseRefreshing = false;
    std::vector<nlohmann::json> _notices;
    int _noticeIndex = 0;
    QPointer<QTimer> _noticeTimer;
    bool _noticePaused = false;
    bool _popupShowing = false;
    bool _refreshSpinning = false;
    QMetaObject::Connection _lifecycleListener;
};

// The home tab's view: the chosen node, the two mode tiles and the connection state.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(std::function<void()> onBuy = {}, QWidget *parent = nullptr);
    ~HomePage() override;

    HomePageState *state() const { return m_state; }
    std::function<void()> onBuy;

private:
    class View;
    HomePageState *m_state;
    View *m_view;
};

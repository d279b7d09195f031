// The connection's session, its status, the subscription fetch with the offline
// preload, and the node-application chain.

#include "services/connection/connection_controller.h"

#include "models/json_convert.h"
#include "services/app_logger.h"
#include "services/offline_cache.h"
#include "services/panel/account_service.h"
#include "services/request.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_errors.h"
#include "services/singbox/singbox_engine.h"
#include "services/singbox/singbox_subscription.h"
#include "services/toast.h"

#include "platform/durations.h"
#include "platform/localization.h"
#include "preference_keys.h"

#include <QElapsedTimer>

using nlohmann::json;
namespace durations = platform::durations;

namespace {

const EngineState &engineState() { return EngineState::instance(); }

} // namespace

// ---------------------------------------------------------------- creation

ConnectionController::ConnectionController(ProxyEngine &engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_routingMode(prefs::clashMode.read()) {
    m_applyQueue.resolve();
}

ConnectionController::~ConnectionController() {
    if (isLive()) endSession();
}

ConnectionController &ConnectionController::instance() {
    // Lives for the whole process, like the engine it drives.
    static ConnectionController *controller = [] {
        auto *c = new ConnectionController(SingboxEngine::instance());
        connect(c, &ConnectionController::trayStateChanged, c, [](const TrayConnectionState &state) {
            platform::spawn(TrayService::updateState(state), QStringLiteral("[Home] tray state"));
        });
        return c;
    }();
    return *controller;
}

void ConnectionController::resetForTesting() {
    m_openers = 1;
    close();
    m_routingMode = prefs::clashMode.read();
    installServicePrompt = nullptr;
    showWindow = nullptr;
}

bool ConnectionController::httpProxyEnabled() const { return m_proxySwitchTarget.value_or(engineState().systemProxyOn()); }

bool ConnectionController::tunMode() const { return m_tunToggling ? m_tunSwitchTarget : engineState().core().tun; }

int ConnectionController::inboundPort() const { return engineState().core().mixedPort; }

ConnectionController::ConnectionStatus ConnectionController::connectionStatus() const {
    switch (engineState().phase()) {
    case EnginePhase::running:
        return httpProxyEnabled() || tunMode() ? ConnectionStatus::connected : ConnectionStatus::notProtected;
    case EnginePhase::starting: return ConnectionStatus::connecting;
    case EnginePhase::failed: return ConnectionStatus::failed;
    case EnginePhase::stopped: break;
    }
    return ConnectionStatus::notConnected;
}

void ConnectionController::setPhase(EnginePhase phase) { EngineState::instance().setPhase(phase); }

void ConnectionController::markStopped() { setPhase(m_startError ? EnginePhase::failed : EnginePhase::stopped); }

// ---------------------------------------------------------------- the session

void ConnectionController::open() {
    if (m_openers++ == 0) startSession();
}

void ConnectionController::close() {
    if (m_openers <= 0) return;
    if (--m_openers == 0) endSession();
}

void ConnectionController::startSession() {
    ++m_session;
    // A new session starts from nothing.
    m_loading = true;
    m_error.reset();
    m_subscribe.reset();
    m_appliedFingerprint.reset();
    m_nodes = NodeList::array();
    m_noServers = false;
    m_nodeRates.clear();
    m_startError.reset();
    m_startsHalted = false;
    m_lastUnexpectedExitAt.reset();
    m_proxyWantedAfterExit = false;
    m_tunOffering = false;
    m_proxySwitchTarget.reset();
    m_currentNode.reset();
    m_allNodes.clear();
    m_nodeLatency.clear();
    m_groupNows.clear();
    m_latencyLoading = false;
    m_applyQueue = platform::Deferred<void>();
    m_applyQueue.resolve();
    m_lastFetchAt.reset();
    m_snapshotPreloadStarted = false;
    m_snapshotCachedAt.reset();
    m_fetchedOnline = false;
    m_offlineCachedAt.reset();
    m_reconnecting = false;
    m_tunToggling = false;
    m_refreshSpinning = false;
    // As the session knows it, no core runs until the status check or the first
    // application finds one.
    setPhase(EnginePhase::stopped);

    // The node chosen last, shown until the selector polling replaces it. Delivered
    // after the first draw, as the store's answer would be.
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    platform::post([self, session] {
        if (!self || !self->live(session)) return;
        if (const auto saved = prefs::selectedNode.read()) {
            self->m_currentNode = *saved;
            self->redraw();
        }
    });

    // The first fetch and the status check, neither waited for.
    platform::spawn(fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
    platform::spawn(syncConnectionStatus(), QStringLiteral("[Home] sync connection status"));

    // What the engine and the tray announce, while the session lasts.
    const EngineState *engine = &engineState();
    connect(engine, &EngineState::systemProxyChanged, this, [this](bool) { redraw(); });
    connect(engine, &EngineState::phaseChanged, this, [this](EnginePhase) { redraw(); });
    connect(engine, &EngineState::coreRestarted, this, [this] {
        m_startError.reset();
        m_startsHalted = false;
        setPhase(EnginePhase::running);
        redraw();
        platform::spawn(fetchSelectorInfo(), QStringLiteral("[Home] selector after restart"));
    });
    connect(engine, &EngineState::coreExitedUnexpectedly, this, [this](const CoreExit &exit) { onCoreExited(exit); });
    connect(&TrayService::events(), &TrayEvents::tunToggleRequested, this, [this](bool) {
        // The switch always inverts the current mode.
        platform::spawn(toggleTunModeFrom(true), QStringLiteral("[Home] tray enhanced mode"));
    });
    connect(&TrayService::events(), &TrayEvents::nodeSwitched, this, [this](const QString &tag) {
        // The tray's choice is shown, not remembered.
        m_currentNode = tag;
        redraw();
    });
}

void ConnectionController::endSession() {
    m_openers = 0;
    disconnect(&EngineState::instance(), nullptr, this, nullptr);
    disconnect(&TrayService::events(), nullptr, this, nullptr);
    m_refreshSpinning = false;
    stopReconnectTimer();
}

void ConnectionController::setRefreshSpin(bool on) {
    if (m_refreshSpinning == on) return;
    m_refreshSpinning = on;
    redraw();
}

// ---------------------------------------------------------------- subscription

QCoro::Task<void> ConnectionController::fetchSubscribe() {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    m_lastFetchAt = platform::now();
    m_lastFetchError.reset();
    m_lastFetchErrorShown = false;

    if (PanelSession::instance().offline()) {
        if (!m_subscribe) co_await applyOfflineSnapshot();
        else co_await tryReconnect(false);
        co_return;
    }

    if (!m_subscribe) {
        m_loading = true;
        m_error.reset();
        redraw();
    } else {
        setRefreshSpin(true);
    }

    std::optional<platform::Deferred<void>> preload;
    if (!m_subscribe && !m_snapshotPreloadStarted) {
        m_snapshotPreloadStarted = true;
        preload = platform::share(preloadSnapshot());
    }
    auto waitPreload = [](std::optional<platform::Deferred<void>> p) -> QCoro::Task<void> {
        if (!p) co_return;
        try {
            co_await *p;
        } catch (...) {
        }
    };

    std::exception_ptr failure;
    bool noData = false;
    try {
        auto request = AccountService::fetchSubscribeMap();
        const std::optional<json> data = co_await std::move(request);
        if (!data) {
            noData = true;
        } else {
            const SubscribeData sub = SubscribeData::fromJson(*data);
            NodeList nodes = NodeList::array();
            bool nodesFailed = false;
            // A node list past the cap, refused: the user is told, the working list stays.
            std::optional<QString> nodesRefusal;
            if (!sub.subscribeUrl.trimmed().isEmpty()) {
                std::exception_ptr nodesFailure;
                try {
                    nodes = NodeList(co_await SingboxSubscription::fetchNodes(
                        SingboxSubscription::subscriptionUrlWithSuffix(sub.subscribeUrl), sub.uuid));
                } catch (...) {
                    nodesFailure = std::current_exception();
                }
                if (nodesFailure) {
                    nodesFailed = true;
                    appLogger().warning(QStringLiteral("[Home] parse subscription nodes failed: ") + platform::describeException(nodesFailure));
                    try {
                        std::rethrow_exception(nodesFailure);
                    } catch (const TooManyNodesError &) {
                        nodesRefusal = TooManyNodesError::userText();
                    } catch (...) {
                    }
                    // A passing failure of the link keeps the working list.
                    if (self && !self->m_nodes.empty()) nodes = self->m_nodes;
                }
            }
            if (!self) co_return;
            m_fetchedOnline = true;
            co_await waitPreload(preload);
            if (!self || !live(session)) co_return;

            m_subscribe = sub;
            m_loading = false;
            m_error.reset();
            // A list that failed to load is not an empty one: only an answer says so.
            m_noServers = sub.planId && nodes.empty() && !nodesFailed;
            redraw();
            if (nodesRefusal) {
                m_lastFetchError = nodesRefusal;
                m_lastFetchErrorShown = true;
                emit toastRequested(ToastKind::error, *nodesRefusal);
            }

            if (!nodes.empty()) {
                prefs::cachedNodeTags.set(NodeTags::nodeTags(nodes));
            }
            const QString token = sub.token;
            platform::singleShot(durations::updateCheckDelay(), this, [this, session, token] {
                if (live(session)) emit updateCheckDue(token);
            });

            // A plan number that cannot be read is a broken answer, not the end of the
            // plan: the offline snapshot stays.
            const json *planMember = models::member(*data, "plan_id");
            const bool planUnreadable = planMember && !planMember->is_null() && !sub.planId;
            const bool clearCache = !planUnreadable && (!sub.planId || sub.isExpired() || sub.usagePercent() >= 1.0);
            if (clearCache) platform::spawn(OfflineCache::clear(), QStringLiteral("[Home] offline cache clear"));
            else platform::spawn(OfflineCache::save(nodes, *data), QStringLiteral("[Home] offline cache save"));

            co_await queueApplyNodes(std::move(nodes), sub);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (noData) {
        co_await waitPreload(preload);
        if (!self || !live(session)) co_return;
        m_lastFetchError = translate(QStringLiteral("singbox.parse_failed"));
        if (!m_subscribe) {
            m_error = translate(QStringLiteral("singbox.parse_failed"));
            m_loading = false;
            redraw();
        }
    } else if (failure) {
        appLogger().error(QStringLiteral("[Home] fetch subscribe info failed: ") + platform::describeException(failure));
        co_await waitPreload(preload);
        if (!self || !live(session)) co_return;
        m_lastFetchError = extractErrorMessage(failure, translate(QStringLiteral("home.fetch_subscribe_failed")));
        if (isSessionExpiredError(failure)) {
            // The API client handles the expired session itself.
        } else if (!m_fetchedOnline && m_snapshotCachedAt && isServerUnreachable(failure)) {
            appLogger().warning(QStringLiteral("[Home] server unreachable, switching to offline mode (cache from ") +
                                OfflineCache::formatTime(*m_snapshotCachedAt) + QStringLiteral(")"));
            enterOfflineMode();
            m_offlineCachedAt = m_snapshotCachedAt;
            redraw();
            startReconnectTimer();
        } else if (!m_subscribe) {
            m_error = extractErrorMessage(failure, translate(QStringLiteral("home.fetch_subscribe_failed")));
            m_loading = false;
            redraw();
        }
    }

    if (self && live(session)) setRefreshSpin(false);
}

QCoro::Task<void> ConnectionController::refreshByUser() {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    if (PanelSession::instance().offline()) {
        co_await tryReconnect(true); // says itself how it went
        co_return;
    }
    co_await fetchSubscribe();
    if (!self || !live(session)) co_return;
    // A failure the fetch has shown already is not told twice.
    if (!m_lastFetchError) emit toastRequested(ToastKind::success, translate(QStringLiteral("home.refreshed")));
    else if (!m_lastFetchErrorShown)
        emit toastRequested(ToastKind::error, translate(QStringLiteral("home.refresh_failed"), {*m_lastFetchError}));
}

QCoro::Task<void> ConnectionController::preloadSnapshot() {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    QElapsedTimer watch;
    watch.start();
    const std::optional<OfflineSnapshot> snapshot = co_await OfflineCache::load();
    if (!snapshot || !self || !live(session) || m_fetchedOnline) co_return;
    const SubscribeData sub = SubscribeData::fromJson(snapshot->subscribe);
    if (!sub.planId || sub.isExpired()) co_return;
    appLogger().info(QStringLiteral("[Home] preloaded %1 cached nodes from %2 (%3 ms)")
                         .arg(snapshot->nodes.size())
                         .arg(OfflineCache::formatTime(snapshot->savedAt))
                         .arg(watch.elapsed()));
    m_snapshotCachedAt = snapshot->savedAt;
    const std::optional<QString> failure = co_await showAndApply(snapshot->nodes, sub);
    if (failure) appLogger().warning(QStringLiteral("[Home] preload apply nodes failed: ") + *failure);
}

QCoro::Task<std::optional<QString>> ConnectionController::showAndApply(NodeList nodes, SubscribeData subscribe) {
    m_subscribe = subscribe;
    m_loading = false;
    m_error.reset();
    m_noServers = subscribe.planId && nodes.empty();
    redraw();
    std::exception_ptr failure;
    try {
        co_await queueApplyNodes(std::move(nodes), std::move(subscribe));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::nullopt;
    co_return platform::describeException(failure);
}

// ---------------------------------------------------------------- the chain

platform::Deferred<void> ConnectionController::enqueue(std::function<QCoro::Task<void>()> body) {
    const platform::Deferred<void> previous = m_applyQueue;
    const platform::Deferred<void> tail; // settles when this entry has run, never fails
    m_applyQueue = tail;
    auto run = [](platform::Deferred<void> previous, platform::Deferred<void> tail,
                  std::function<QCoro::Task<void>()> body) -> QCoro::Task<void> {
        try {
            co_await previous;
        } catch (...) {
        }
        std::exception_ptr failure;
        try {
            co_await body();
        } catch (...) {
            failure = std::current_exception();
        }
        tail.resolve();
        if (failure) std::rethrow_exception(failure);
    };
    return platform::share(run(previous, tail, std::move(body)));
}

platform::Deferred<void> ConnectionController::queueApplyNodes(NodeList nodes, SubscribeData subscribe) {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    return enqueue([self, session, nodes = std::move(nodes), subscribe = std::move(subscribe)]() -> QCoro::Task<void> {
        if (!self || !self->live(session)) co_return;
        co_await self->applyNodes(nodes, subscribe);
    });
}

void ConnectionController::setNodes(NodeList nodes) {
    m_nodes = std::move(nodes);
    // Worked out once per list; the view only looks the chosen node up.
    m_nodeRates = NodeTags::nodeRateLabels(m_nodes);
}

QCoro::Task<void> ConnectionController::applyNodes(NodeList nodes, SubscribeData subscribe) {
    if (!subscribe.planId) co_return;
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine &engine = m_engine;
    const QString fp = NodeTags::nodesFingerprint(nodes);
    bool changed = m_appliedFingerprint && *m_appliedFingerprint != fp;
    bool running = coreRunning();

    // The first application asks as well: the status check of the session's opening
    // may not have answered yet, and a core that already runs is not to be started again.
    if (!running && !changed) {
        bool answer = false;
        try {
            answer = co_await engine.isRunning();
        } catch (...) {
            answer = false;
        }
        if (!self || !live(session)) co_return;
        if (answer) {
            setPhase(EnginePhase::running);
            redraw();
        }
        running = answer;
    }

    if (nodes.empty()) co_return;

    // A core found running before this session applied anything is adopted as it is
    // only when it runs this very list; otherwise the list is applied by a reload.
    if (running && !m_appliedFingerprint) {
        const std::optional<NodeList> runningList = engine.runningNodes();
        if (!runningList || NodeTags::nodesFingerprint(*runningList) != fp) changed = true;
    }

    if (running && !changed) {
        setNodes(std::move(nodes));
        if (live(session)) m_appliedFingerprint = fp;
        co_return;
    }

    // The controller keeps the list and the engine takes its own copy, the only one made.
    setNodes(nodes);
    if (!running && m_startsHalted) {
        appLogger().info(QStringLiteral("[Home] core start held back: it ended twice within a minute, waiting for the user"));
        co_return;
    }
    // The mode in force: an enhanced-mode switch waiting behind this entry has not
    // changed it yet.
    const bool tun = engineState().core().tun;
    if (!running) {
        m_startError.reset();
        setPhase(EnginePhase::starting);
        redraw();
    }
    std::exception_ptr failure;
    try {
        if (running) co_await engine.reload(std::move(nodes), tun);
        else co_await engine.connect(std::move(nodes), tun, false);
        // A core that started runs, whether or not the session that started it lasts.
        if (self && live(session)) {
            m_startError.reset();
            m_appliedFingerprint = fp;
        }
        if (self) setPhase(EnginePhase::running);
        if (self && live(session)) redraw();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().warning(QStringLiteral("[Home] load core config failed: ") + platform::describeException(failure));
        if (!self) co_return;
        // A reload that failed falls back to a fresh start, which may leave no core.
        bool alive = false;
        if (running) {
            try {
                alive = co_await engine.isRunning();
            } catch (...) {
                alive = false;
            }
            if (!self) co_return;
        }
        if (!live(session)) {
            // The start this session began has ended without a core.
            if (!alive && starting()) setPhase(EnginePhase::stopped);
            co_return;
        }
        if (!alive) {
            if (coreRunning()) ++m_selectorEpoch;
            m_startError = startFailureText(failure);
            markStopped();
            redraw();
            syncTrayState();
            // Without a core the system proxy must not point at it; it comes back with
            // the next start.
            if (engineState().systemProxyOn()) {
                m_proxyWantedAfterExit = true;
                try {
                    co_await engine.clearSystemProxy();
                } catch (...) {
                    appLogger().error(QStringLiteral("[Home] clearing the system proxy after a failed start failed: ") +
                                      platform::describeException(std::current_exception()));
                }
            }
        }
        co_return;
    }
    if (!self || !live(session)) co_return;

    if (engineState().systemProxyOn() || m_proxyWantedAfterExit) {
        // The new core may listen on another port; a proxy that was on when the last
        // core ended comes back with this one.
        m_proxyWantedAfterExit = false;
        try {
            co_await engine.setSystemProxy();
        } catch (...) {
            appLogger().warning(QStringLiteral("[Home] setting the system proxy after the start failed: ") +
                                platform::describeException(std::current_exception()));
        }
        if (!self || !live(session)) co_return;
    }
    platform::spawn(fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
    // Tied to the session: one that ended (sign-out) asks for no update later.
    platform::singleShot(durations::ruleSetRefreshDelay(), this, [this, session] {
        if (!live(session)) return;
        platform::spawn(
            [](ProxyEngine &engine, int port) -> QCoro::Task<void> { co_await engine.updateRuleSets(port); }(
                m_engine, EngineState::instance().core().mixedPort),
            QStringLiteral("[Home] rule-set update"));
    });
}

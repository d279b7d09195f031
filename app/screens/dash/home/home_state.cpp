// The home page's connection: subscription fetch with the offline preload, the
// node-application chain, selector polling with its epoch, latency fills, node
// switching, and the system-proxy and enhanced-mode switches.

#include "screens/dash/home/home_state.h"
#include "screens/dash/home/home_tun_failure.h"

#include "models/json_convert.h"
#include "services/app_logger.h"
#include "services/offline_cache.h"
#include "services/panel/account_service.h"
#include "services/request.h"
#include "services/singbox/singbox_errors.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_errors.h"
#include "services/singbox/singbox_subscription.h"
#include "services/singbox/singbox_tags.h"
#include "services/toast.h"

#include "platform/durations.h"
#include "platform/localization.h"
#include "preference_keys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

using nlohmann::json;
namespace durations = platform::durations;

namespace {

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

const EngineState &engineState() { return EngineState::instance(); }

} // namespace

// ---------------------------------------------------------------- creation

HomePageState::HomePageState(HomeEngineOps engine, QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_notices(new NoticeCarouselState(this)) {
    _applyQueue.resolve();
    connect(m_notices, &NoticeCarouselState::changed, this, [this] { _redraw(); });
}

HomePageState::~HomePageState() {
    if (!m_disposed) dispose();
}

bool HomePageState::httpProxyEnabled() const { return _proxySwitchTarget.value_or(engineState().systemProxyOn()); }

bool HomePageState::tunMode() const { return _tunToggling ? _tunSwitchTarget : engineState().core().tun; }

int HomePageState::inboundPort() const { return engineState().core().mixedPort; }

HomePageState::ConnectionStatus HomePageState::connectionStatus() const {
    if (_coreRunning) return httpProxyEnabled() || tunMode() ? ConnectionStatus::connected : ConnectionStatus::notProtected;
    if (_starting) return ConnectionStatus::connecting;
    if (_startError) return ConnectionStatus::failed;
    return ConnectionStatus::notConnected;
}

void HomePageState::initState() {
    if (m_initialized) return;
    m_initialized = true;

    // 1. Pause the carousel while the application is hidden.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) onAppVisibility(true);
            else if (s == Qt::ApplicationHidden || s == Qt::ApplicationSuspended) onAppVisibility(false);
        });
    }

    // 2. The node chosen last, shown until the selector polling replaces it. Delivered
    // after the first draw, as the store's answer would be.
    QPointer<HomePageState> self(this);
    platform::post([self] {
        if (!self || !self->isLive()) return;
        if (const auto saved = prefs::selectedNode.read()) {
            self->_currentNode = *saved;
            self->_redraw();
        }
    });

    // 3. The first fetch and the status check, neither waited for.
    platform::spawn(fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
    platform::spawn(_syncConnectionStatus(), QStringLiteral("[Home] sync connection status"));
    platform::spawn(m_notices->fetch(), QStringLiteral("[Home] fetch notices"));

    // 4. What the engine and the tray announce; the page is the context, so nothing
    // reaches it once it is gone (dispose lets go earlier).
    const EngineState *engine = &engineState();
    connect(engine, &EngineState::systemProxyChanged, this, [this](bool) { _redraw(); });
    connect(engine, &EngineState::coreRestarted, this, [this] {
        _coreRunning = true;
        _starting = false;
        _startError.reset();
        _startsHalted = false;
        _redraw();
        platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector after restart"));
    });
    connect(engine, &EngineState::coreExitedUnexpectedly, this, [this](const CoreExit &exit) { _onCoreExited(exit); });
    connect(&TrayService::events(), &TrayEvents::tunToggleRequested, this, [this](bool) {
        // The switch always inverts the current mode.
        platform::spawn(_toggleTunMode(true), QStringLiteral("[Home] tray enhanced mode"));
    });
    connect(&TrayService::events(), &TrayEvents::nodeSwitched, this, [this](const QString &tag) {
        // The tray's choice is shown, not remembered.
        _currentNode = tag;
        _redraw();
    });
}

void HomePageState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    if (QCoreApplication::instance()) disconnect(QCoreApplication::instance(), nullptr, this, nullptr);
    disconnect(&EngineState::instance(), nullptr, this, nullptr);
    disconnect(&TrayService::events(), nullptr, this, nullptr);
    _refreshSpinning = false;
    m_notices->dispose();
    _stopReconnectTimer();
}

void HomePageState::refresh() {
    const QDateTime now = QDateTime::currentDateTime();
    if (_lastFetchAt && _lastFetchAt->msecsTo(now) < durations::homeRefreshInterval().count()) return;
    _lastFetchAt = now;
    platform::spawn(fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
    platform::spawn(m_notices->fetch(), QStringLiteral("[Home] fetch notices"));
}

void HomePageState::pauseCarousel() { m_notices->pause(); }

void HomePageState::resumeCarousel() { m_notices->resume(); }

void HomePageState::onAppVisibility(bool shown) {
    if (!isLive()) return;
    if (shown) m_notices->resume();
    else m_notices->pause();
}

void HomePageState::_setRefreshSpin(bool on) {
    if (_refreshSpinning == on) return;
    _refreshSpinning = on;
    _redraw();
}

// ---------------------------------------------------------------- subscription

QCoro::Task<void> HomePageState::fetchSubscribe() {
    QPointer<HomePageState> self(this);
    _lastFetchAt = QDateTime::currentDateTime();
    _lastFetchError.reset();

    if (offlineMode) {
        if (!_subscribe) co_await _applyOfflineSnapshot();
        else co_await _tryReconnect(false);
        co_return;
    }

    if (!_subscribe) {
        _loading = true;
        _error.reset();
        _redraw();
    } else {
        _setRefreshSpin(true);
    }

    std::optional<platform::Deferred<void>> preload;
    if (!_subscribe && !_snapshotPreloadStarted) {
        _snapshotPreloadStarted = true;
        preload = platform::share(_preloadSnapshot());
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
            if (!sub.subscribeUrl.trimmed().isEmpty()) {
                std::exception_ptr nodesFailure;
                try {
                    nodes = NodeList(co_await SingboxSubscription::fetchNodes(
                        SingboxSubscription::subscriptionUrlWithSuffix(sub.subscribeUrl), sub.uuid));
                } catch (...) {
                    nodesFailure = std::current_exception();
                }
                if (nodesFailure) {
                    appLogger().warning(QStringLiteral("[Home] parse subscription nodes failed: ") + platform::describeException(nodesFailure));
                    // A passing failure of the link keeps the working list.
                    if (self && !self->_nodes.empty()) nodes = self->_nodes;
                }
            }
            if (!self) co_return;
            _fetchedOnline = true;
            co_await waitPreload(preload);
            if (!self || !isLive()) co_return;

            _subscribe = sub;
            _loading = false;
            _error.reset();
            _redraw();

            if (!nodes.empty()) {
                prefs::cachedNodeTags.set(NodeTags::nodeTags(nodes));
            }
            const QString token = sub.token;
            QTimer::singleShot(durations::updateCheckDelay(), this, [this, token] {
                if (isLive()) emit updateCheckDue(token);
            });

            // A plan number that cannot be read is a broken answer, not the end of the
            // plan: the offline snapshot stays.
            const json *planMember = models::member(*data, "plan_id");
            const bool planUnreadable = planMember && !planMember->is_null() && !sub.planId;
            const bool clearCache = !planUnreadable && (!sub.planId || sub.isExpired() || sub.usagePercent() >= 1.0);
            if (clearCache) platform::spawn(OfflineCache::clear(), QStringLiteral("[Home] offline cache clear"));
            else platform::spawn(OfflineCache::save(nodes, *data), QStringLiteral("[Home] offline cache save"));

            co_await _queueApplyNodes(std::move(nodes), sub);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (noData) {
        co_await waitPreload(preload);
        if (!self || !isLive()) co_return;
        _lastFetchError = translate(QStringLiteral("singbox.parse_failed"));
        if (!_subscribe) {
            _error = translate(QStringLiteral("singbox.parse_failed"));
            _loading = false;
            _redraw();
        }
    } else if (failure) {
        appLogger().error(QStringLiteral("[Home] fetch subscribe info failed: ") + platform::describeException(failure));
        co_await waitPreload(preload);
        if (!self || !isLive()) co_return;
        _lastFetchError = extractErrorMessage(failure, translate(QStringLiteral("home.fetch_subscribe_failed")));
        if (isSessionExpiredError(failure)) {
            // The API client handles the expired session itself.
        } else if (!_fetchedOnline && _snapshotCachedAt && isServerUnreachable(failure)) {
            appLogger().warning(QStringLiteral("[Home] server unreachable, switching to offline mode (cache from ") +
                                OfflineCache::formatTime(*_snapshotCachedAt) + QStringLiteral(")"));
            enterOfflineMode();
            _offlineCachedAt = _snapshotCachedAt;
            _redraw();
            _startReconnectTimer();
        } else if (!_subscribe) {
            _error = extractErrorMessage(failure, translate(QStringLiteral("home.fetch_subscribe_failed")));
            _loading = false;
            _redraw();
        }
    }

    if (self && isLive()) _setRefreshSpin(false);
}

QCoro::Task<void> HomePageState::refreshAfterPurchase() {
    if (_purchaseRefreshing) co_return;
    QPointer<HomePageState> self(this);
    _purchaseRefreshing = true;
    _redraw();
    co_await fetchSubscribe();
    if (!self) co_return;
    _purchaseRefreshing = false;
    if (isLive()) _redraw();
}

QCoro::Task<void> HomePageState::refreshByUser() {
    QPointer<HomePageState> self(this);
    if (offlineMode) {
        co_await _tryReconnect(true); // says itself how it went
        co_return;
    }
    co_await fetchSubscribe();
    if (!self || !isLive()) co_return;
    if (_lastFetchError) emit toastRequested(ToastKind::error, translate(QStringLiteral("home.refresh_failed"), {*_lastFetchError}));
    else emit toastRequested(ToastKind::success, translate(QStringLiteral("home.refreshed")));
}

QCoro::Task<void> HomePageState::_preloadSnapshot() {
    QPointer<HomePageState> self(this);
    QElapsedTimer watch;
    watch.start();
    const std::optional<OfflineSnapshot> snapshot = co_await OfflineCache::load();
    if (!snapshot || !self || !isLive() || _fetchedOnline) co_return;
    const SubscribeData sub = SubscribeData::fromJson(snapshot->subscribe);
    if (!sub.planId || sub.isExpired()) co_return;
    appLogger().info(QStringLiteral("[Home] preloaded %1 cached nodes from %2 (%3 ms)")
                         .arg(snapshot->nodes.size())
                         .arg(OfflineCache::formatTime(snapshot->savedAt))
                         .arg(watch.elapsed()));
    _snapshotCachedAt = snapshot->savedAt;
    _subscribe = sub;
    _loading = false;
    _error.reset();
    _redraw();
    std::exception_ptr failure;
    try {
        co_await _queueApplyNodes(snapshot->nodes, sub);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) appLogger().warning(QStringLiteral("[Home] preload apply nodes failed: ") + platform::describeException(failure));
}

// ---------------------------------------------------------------- the chain

platform::Deferred<void> HomePageState::_enqueue(std::function<QCoro::Task<void>()> body) {
    const platform::Deferred<void> previous = _applyQueue;
    const platform::Deferred<void> tail; // settles when this entry has run, never fails
    _applyQueue = tail;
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

platform::Deferred<void> HomePageState::_queueApplyNodes(NodeList nodes, SubscribeData subscribe) {
    QPointer<HomePageState> self(this);
    return _enqueue([self, nodes = std::move(nodes), subscribe = std::move(subscribe)]() -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->_applyNodes(nodes, subscribe);
    });
}

void HomePageState::_setNodes(NodeList nodes) {
    _nodes = std::move(nodes);
    // Worked out once per list; the view only looks the chosen node up.
    _nodeRates = NodeTags::nodeRateLabels(_nodes);
}

QCoro::Task<void> HomePageState::_applyNodes(NodeList nodes, SubscribeData subscribe) {
    if (!subscribe.planId) co_return;
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    const QString fp = NodeTags::nodesFingerprint(nodes);
    bool changed = _appliedFingerprint && *_appliedFingerprint != fp;
    bool running = _coreRunning;

    // The first application asks as well: the status check of the page's opening may
    // not have answered yet, and a core that already runs is not to be started again.
    if (!running && !changed) {
        bool answer = false;
        try {
            answer = co_await engine.isRunning();
        } catch (...) {
            answer = false;
        }
        if (!self || !isLive()) co_return;
        if (answer) {
            _coreRunning = true;
            _redraw();
        }
        running = answer;
    }

    if (nodes.empty()) co_return;

    // A core found running before this page applied anything is adopted as it is only
    // when it runs this very list; otherwise the list is applied by a reload.
    if (running && !_appliedFingerprint) {
        const std::optional<HomeEngineOps::Nodes> runningList = engine.runningNodes();
        if (!runningList || NodeTags::nodesFingerprint(*runningList) != fp) changed = true;
    }

    if (running && !changed) {
        _setNodes(std::move(nodes));
        if (isLive()) _appliedFingerprint = fp;
        co_return;
    }

    // The screen keeps the list and the engine takes its own copy, the only one made.
    _setNodes(nodes);
    if (!running && _startsHalted) {
        appLogger().info(QStringLiteral("[Home] core start held back: it ended twice within a minute, waiting for the user"));
        co_return;
    }
    // The mode in force: an enhanced-mode switch waiting behind this entry has not
    // changed it yet.
    const bool tun = engineState().core().tun;
    if (!running) {
        _starting = true;
        _startError.reset();
        _redraw();
    }
    std::exception_ptr failure;
    try {
        if (running) co_await engine.reload(std::move(nodes), tun);
        else co_await engine.connect(std::move(nodes), tun, false);
        if (self && isLive()) {
            _coreRunning = true;
            _starting = false;
            _startError.reset();
            _appliedFingerprint = fp;
            _redraw();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().warning(QStringLiteral("[Home] load core config failed: ") + platform::describeException(failure));
        if (!self) co_return;
        _starting = false;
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
        if (!isLive()) co_return;
        if (!alive) {
            if (_coreRunning) ++_selectorEpoch;
            _coreRunning = false;
            _startError = _startFailureText(failure);
            _redraw();
            _syncTrayState();
            // Without a core the system proxy must not point at it; it comes back with
            // the next start.
            if (engineState().systemProxyOn()) {
                _proxyWantedAfterExit = true;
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
    if (!self || !isLive()) co_return;

    if (engineState().systemProxyOn() || _proxyWantedAfterExit) {
        // The new core may listen on another port; a proxy that was on when the last
        // core ended comes back with this one.
        _proxyWantedAfterExit = false;
        try {
            co_await engine.setSystemProxy();
        } catch (...) {
            appLogger().warning(QStringLiteral("[Home] setting the system proxy after the start failed: ") +
                                platform::describeException(std::current_exception()));
        }
        if (!self || !isLive()) co_return;
    }
    platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
    // Tied to this page: a page that went away (sign-out) asks for no update later.
    QTimer::singleShot(durations::ruleSetRefreshDelay(), this, [this, update = engine.updateRuleSets] {
        if (!isLive()) return;
        platform::spawn(update(EngineState::instance().core().mixedPort), QStringLiteral("[Home] rule-set update"));
    });
}

// ---------------------------------------------------------------- selector

bool HomePageState::_isGroupTag(const QString &tag) {
    if (tag == singbox_tags::kAuto) return true;
    for (const auto &g : singbox_tags::regionGroups())
        if (g.tag == tag) return true;
    return false;
}

QCoro::Task<void> HomePageState::_fetchSelectorInfo() {
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    const int e = ++_selectorEpoch;
    appLogger().debug(QStringLiteral("[SelectorInfo] start polling epoch=%1, mobile=false").arg(e));
    auto alive = [self, e] { return self && self->isLive() && self->_coreRunning && self->_selectorEpoch == e; };

    co_await platform::delay(durations::selectorFirstWait());
    if (!alive()) co_return;

    for (int i = 0; i < 15; ++i) {
        if (!alive()) co_return;
        if (i > 0) {
            co_await platform::delay(durations::selectorRetryPause());
            if (!alive()) co_return;
        }
        std::exception_ptr attemptFailure;
        try {
            if (i >= 3) {
                bool running = true;
                try {
                    running = co_await engine.isRunning();
                } catch (...) {
                    running = true;
                }
                if (!running) {
                    appLogger().debug(QStringLiteral("[SelectorInfo] core stopped, abort polling"));
                    // Only the newest polling speaks for the core: an older one may have
                    // asked while a switch restarted it.
                    if (self && isLive() && _selectorEpoch == e) {
                        _coreRunning = false;
                        _redraw();
                        _syncTrayState();
                    }
                    co_return;
                }
            }

            const std::optional<json> info = co_await engine.groupInfo(singbox_tags::kSelector);
            if (!alive()) co_return;
            if (!info) {
                appLogger().debug(QStringLiteral("[SelectorInfo] attempt %1: group info is null").arg(i));
                continue;
            }
            QStringList all;
            json rawAll = json::array();
            if (info->is_object() && info->contains("all")) rawAll = (*info)["all"];
            if (rawAll.is_array()) {
                for (const json &m : rawAll)
                    all << (m.is_string() ? QString::fromStdString(m.get<std::string>()) : QString::fromStdString(m.dump()));
            }
            QString now;
            if (info->is_object() && info->contains("now") && (*info)["now"].is_string())
                now = QString::fromStdString((*info)["now"].get<std::string>());
            appLogger().debug(QStringLiteral("[SelectorInfo] attempt %1: now=\"%2\", nodes=%3, all=%4")
                                  .arg(i)
                                  .arg(now)
                                  .arg(all.size())
                                  .arg(QString::fromStdString(rawAll.dump())));
            QString current = now;

            const std::optional<QString> saved = prefs::selectedNode.read();
            if (!alive()) co_return;
            if (saved && *saved != now && all.contains(*saved)) {
                try {
                    co_await engine.switchNode(*saved);
                    if (!alive()) co_return;
                    const std::optional<int> d = co_await engine.measureLatency(*saved, durations::savedNodeProbe());
                    if (!alive()) co_return;
                    if (!d) {
                        appLogger().debug(QStringLiteral("[SelectorInfo] saved node \"%1\" unreachable, fallback to auto").arg(*saved));
                        co_await engine.switchNode(singbox_tags::kAuto);
                        if (!alive()) co_return;
                        current = singbox_tags::kAuto;
                        prefs::selectedNode.remove();
                    } else {
                        current = *saved;
                        appLogger().debug(QStringLiteral("[SelectorInfo] restored saved node: %1 (%2ms)").arg(*saved).arg(*d));
                    }
                } catch (...) {
                    // The step ends with the node reached so far; the polling goes on.
                }
            }

            if (const auto mode = prefs::clashMode.read()) {
                bool ok = false;
                try {
                    co_await engine.setClashMode(*mode);
                    ok = true;
                } catch (...) {
                }
                if (ok) {
                    if (!alive()) co_return;
                    appLogger().debug(QStringLiteral("[SelectorInfo] restored saved clash mode: ") + *mode);
                }
            }

            if (!alive()) co_return;
            _currentNode = current;
            _allNodes = all;
            _redraw();
            _syncTrayState();
            platform::spawn(_fetchCachedLatencies(all, e), QStringLiteral("[SelectorInfo] latencies"));
            platform::spawn(_fetchGroupNows(e), QStringLiteral("[SelectorInfo] group members"));
            co_return;
        } catch (...) {
            attemptFailure = std::current_exception();
        }
        if (attemptFailure)
            appLogger().debug(QStringLiteral("[SelectorInfo] attempt %1 failed: ").arg(i) + platform::describeException(attemptFailure));
    }
    appLogger().warning(QStringLiteral("[SelectorInfo] max retries reached (15), abort polling"));
}

QCoro::Task<void> HomePageState::_fetchCachedLatencies(QStringList tags, int e) {
    if (tags.isEmpty() || !_coreRunning) co_return;
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    auto alive = [self, e] { return self && self->isLive() && self->_coreRunning && self->_selectorEpoch == e; };
    // A fill given up ends its own loading mark (a newer fill's mark stays).
    auto abandon = [self, e] {
        if (self && self->isLive() && self->_latencyLoading && self->_latencyLoadingEpoch == e) {
            self->_latencyLoading = false;
            self->_redraw();
        }
    };
    _latencyLoading = true;
    _latencyLoadingEpoch = e;
    _redraw();

    // The core is asked a bounded number of questions at a time, however many nodes
    // there are; a question not yet asked when the polling went stale is not asked.
    for (int pass = 0; pass < 2; ++pass) {
        co_await platform::delay(durations::cachedLatencyWait());
        if (!alive()) {
            abandon();
            co_return;
        }
        auto answers = std::make_shared<std::vector<std::optional<int>>>(tags.size());
        // (Named: a temporary function object inside a co_await expression is not safe
        // with this compiler.)
        std::function<QCoro::Task<void>(int)> ask = [engine, tags, answers, alive](int i) -> QCoro::Task<void> {
            if (!alive()) co_return;
            (*answers)[i] = co_await engine.cachedLatency(tags[i]);
        };
        co_await platform::forEachLimited(int(tags.size()), kLatencyTestsInFlight, std::move(ask));
        if (!alive()) {
            abandon();
            co_return;
        }
        bool any = false;
        for (const auto &a : *answers) any = any || a.has_value();
        if (any) {
            LatencyMap map;
            for (int i = 0; i < tags.size(); ++i) map[tags[i]] = (*answers)[i];
            _nodeLatency = std::move(map);
            _latencyLoading = false;
            _redraw();
            _syncTrayState();
            co_return;
        }
    }
    if (!alive()) {
        abandon();
        co_return;
    }

    // Live tests: each delay is shown as soon as it is known.
    std::function<void(const QString &, std::optional<int>)> show = [self](const QString &tag, std::optional<int> d) {
        self->_nodeLatency[tag] = d;
        self->_redraw();
    };
    const std::function<bool()> current = alive;
    co_await _measureLatencies(tags, current, std::move(show));
    if (!self || !isLive()) co_return;
    if (_latencyLoadingEpoch == e) _latencyLoading = false;
    _redraw();
    _syncTrayState();
}

QCoro::Task<void> HomePageState::_measureLatencies(QStringList tags, std::function<bool()> current,
                                                   std::function<void(const QString &, std::optional<int>)> onAnswer) {
    const HomeEngineOps engine = m_engine;
    // (Named: a temporary function object inside a co_await expression is not safe with
    // this compiler.)
    std::function<QCoro::Task<void>(int)> measure = [engine, tags, current, onAnswer](int i) -> QCoro::Task<void> {
        if (!current()) co_return;
        std::optional<int> d;
        try {
            d = co_await engine.measureLatency(tags[i], durations::liveLatencyTimeout());
        } catch (...) {
        }
        if (!current()) co_return;
        onAnswer(tags[i], d);
    };
    co_await platform::forEachLimited(int(tags.size()), kLatencyTestsInFlight, std::move(measure));
}

QCoro::Task<QHash<QString, QString>> HomePageState::_askGroupNows(QStringList groups) {
    const HomeEngineOps engine = m_engine;
    std::vector<QCoro::Task<std::optional<QString>>> asks;
    for (const QString &g : groups) asks.push_back(engine.groupNow(g));
    const std::vector<std::optional<QString>> answers = co_await platform::whenAll(std::move(asks));
    QHash<QString, QString> map;
    for (int i = 0; i < groups.size() && i < int(answers.size()); ++i)
        if (answers[size_t(i)] && !answers[size_t(i)]->isEmpty()) map.insert(groups[i], *answers[size_t(i)]);
    co_return map;
}

QCoro::Task<std::optional<QHash<QString, QString>>> HomePageState::testNodeLatencies(
    QStringList tags, std::function<bool()> listening, std::function<void(const QString &, std::optional<int>)> onAnswer) {
    QPointer<HomePageState> self(this);
    const int run = ++_latencyTestRun;
    const int e = _selectorEpoch;
    // Only the run of the core that was tested, and the newest run, write.
    const std::function<bool()> current = [self, run, e, listening] {
        return self && self->isLive() && self->_coreRunning && self->_selectorEpoch == e && self->_latencyTestRun == run &&
               listening();
    };
    // Merged by tag: what other tags hold stays.
    std::function<void(const QString &, std::optional<int>)> merge = [self, onAnswer](const QString &tag, std::optional<int> d) {
        self->_nodeLatency[tag] = d;
        self->_redraw();
        onAnswer(tag, d);
    };
    co_await _measureLatencies(tags, current, std::move(merge));
    if (!current()) co_return std::nullopt;
    _syncTrayState();

    QStringList groups;
    for (const QString &t : tags)
        if (_isGroupTag(t)) groups << t;
    QHash<QString, QString> members;
    if (!groups.isEmpty()) {
        try {
            members = co_await _askGroupNows(groups);
        } catch (...) {
        }
        if (!current()) co_return std::nullopt;
        // Laid over what is known: a group the core gave no answer for keeps its member.
        for (auto it = members.cbegin(); it != members.cend(); ++it) _groupNows.insert(it.key(), it.value());
        _redraw();
    }
    co_return members;
}

QCoro::Task<void> HomePageState::_fetchGroupNows(int e) {
    QPointer<HomePageState> self(this);
    QStringList groups;
    for (const QString &t : _allNodes)
        if (_isGroupTag(t)) groups << t;
    if (groups.isEmpty()) {
        if (isLive() && !_groupNows.isEmpty()) {
            _groupNows.clear();
            _redraw();
        }
        co_return;
    }
    QHash<QString, QString> map;
    try {
        map = co_await _askGroupNows(groups);
    } catch (...) {
        co_return;
    }
    if (!self || !isLive() || !_coreRunning || _selectorEpoch != e) co_return;
    _groupNows = map;
    _redraw();
}

QCoro::Task<void> HomePageState::selectNode(QString tag) {
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    appLogger().debug(QStringLiteral("[NodeSelect] selected=\"%1\", coreRunning=%2").arg(tag, boolText(_coreRunning)));
    const std::optional<QString> previous = _currentNode;
    _currentNode = tag;
    _redraw();
    prefs::selectedNode.set(tag);
    if (_coreRunning) {
        std::exception_ptr failure;
        try {
            co_await engine.switchNode(tag);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            appLogger().warning(QStringLiteral("[NodeSelect] switchNode failed: ") + platform::describeException(failure));
            // The choice did not take: show the node the core reports (the one shown
            // before when it cannot tell), unless another choice came meanwhile.
            std::optional<QString> now;
            try {
                now = co_await engine.groupNow(singbox_tags::kSelector);
            } catch (...) {
            }
            if (self && isLive() && _currentNode == tag) {
                _currentNode = now ? now : previous;
                _redraw();
            }
        } else {
            appLogger().debug(QStringLiteral("[NodeSelect] switchNode succeeded"));
            if (self && _isGroupTag(tag)) platform::spawn(_fetchGroupNows(_selectorEpoch), QStringLiteral("[NodeSelect] group members"));
        }
    }
    if (self) _syncTrayState();
}

void HomePageState::_syncTrayState() {
    TrayConnectionState s;
    s.allNodes = _allNodes;
    s.coreRunning = _coreRunning;
    s.currentNode = _currentNode;
    // The tray lists measured latencies only.
    for (const auto &[tag, ms] : _nodeLatency)
        if (ms) s.nodeLatency[tag] = *ms;
    emit trayStateChanged(s);
}

// ---------------------------------------------------------------- switches

QCoro::Task<void> HomePageState::_syncConnectionStatus() {
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    bool running = false;
    std::exception_ptr failure;
    try {
        running = co_await engine.isRunning();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().error(QStringLiteral("[Home] sync sing-box status failed: ") + platform::describeException(failure));
        co_return;
    }
    if (!self || !isLive()) co_return;
    if (!running) {
        try {
            co_await engine.clearSystemProxy();
        } catch (...) {
        }
        co_return;
    }
    _coreRunning = true;
    _redraw();
    _syncTrayState();
    platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
}

QCoro::Task<void> HomePageState::toggleHttpProxy() {
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    const bool want = !httpProxyEnabled();
    // The tile shows the wanted mode at once; the engine records the mode once it is set.
    _proxySwitchTarget = want;
    const int generation = ++_proxySwitchGeneration;
    _redraw();
    std::exception_ptr failure;
    try {
        if (want) co_await engine.setSystemProxy();
        else co_await engine.clearSystemProxy();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (_proxySwitchGeneration == generation) _proxySwitchTarget.reset();
    if (failure) {
        // Back to the mode in force, without a word and without telling the tray.
        if (isLive()) _redraw();
        co_return;
    }
    _syncTrayState();
}

QCoro::Task<void> HomePageState::toggleTunMode() { co_await _toggleTunMode(false); }

QCoro::Task<void> HomePageState::_toggleTunMode(bool fromTray) {
    if (!_coreRunning || _tunToggling || _tunOffering) co_return;
    QPointer<HomePageState> self(this);
    const bool want = !engineState().core().tun;
    if (want) {
        // The helper offer is answered before the switch takes its turn on the chain,
        // so an open offer holds up no node application, and the tile changes only
        // once the user has answered.
        _tunOffering = true;
        std::exception_ptr offerFailure;
        try {
            co_await _promptInstallDaemonIfNeeded(fromTray);
        } catch (...) {
            offerFailure = std::current_exception();
        }
        if (!self) co_return;
        _tunOffering = false;
        if (const auto cause = offerFailure ? adminRightsUnavailableText(offerFailure) : std::nullopt) {
            // Nothing can ask for administrator rights: the switch cannot work either.
            if (isLive()) emit toastRequested(ToastKind::error, *cause);
            co_return;
        }
        if (offerFailure)
            appLogger().warning(QStringLiteral("[Home] helper offer failed, switching without the helper: ") +
                                platform::describeException(offerFailure));
        if (!isLive() || !_coreRunning) co_return;
    }
    _tunToggling = true;
    _tunSwitchTarget = want;
    _redraw();
    // The switch stops and starts the core, so it takes its turn on the same chain as
    // every node application: nothing can reload or start a core in between.
    platform::Deferred<void> entry = _enqueue([self, want]() -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->_toggleTunModeSteps(want);
    });
    try {
        co_await entry;
    } catch (...) {
    }
}

QCoro::Task<void> HomePageState::_toggleTunModeSteps(bool want) {
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    const HomeEngineOps::Nodes list = _nodes;
    // The system proxy is taken down around the restart and put back afterwards: it is
    // wanted when it was on before, or was switched on meanwhile.
    bool proxyTakenDown = false;
    auto proxyWanted = [&proxyTakenDown] { return proxyTakenDown || EngineState::instance().systemProxyOn(); };
    bool coreStopped = false;
    std::exception_ptr failure;
    try {
        if (want) co_await engine.setTunPermission();
        if (self && engineState().systemProxyOn()) {
            co_await engine.clearSystemProxy();
            proxyTakenDown = true;
        }
        if (self) ++_selectorEpoch;
        co_await engine.stop();
        coreStopped = true;
        co_await engine.connect(list, want, true);
        if (!self || !isLive()) {
            if (self) _tunToggling = false;
            co_return;
        }
        _coreRunning = true;
        _redraw();
        if (proxyWanted()) co_await engine.setSystemProxy();
        if (!self) co_return;
        platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
        _syncTrayState();
        if (!want) platform::spawn(engine.clearTunPermission(), QStringLiteral("[Home] clear TUN permission"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        appLogger().error(QStringLiteral("[Home] enhanced mode switch to %1 failed: ").arg(boolText(want)) + platform::describeException(failure));
        bool running = self ? _coreRunning : false;
        if (coreStopped) {
            running = false;
            std::exception_ptr restoreFailure;
            try {
                co_await engine.connect(list, !want, true);
            } catch (...) {
                restoreFailure = std::current_exception();
            }
            if (!restoreFailure) {
                running = true;
                if (self && proxyWanted()) {
                    try {
                        co_await engine.setSystemProxy();
                    } catch (...) {
                    }
                }
                if (self) {
                    // The polling checks the core's mark after its first wait.
                    _coreRunning = true;
                    platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
                }
            } else {
                appLogger().error(QStringLiteral("[Home] restore previous mode failed: ") + platform::describeException(restoreFailure));
                try {
                    co_await engine.clearSystemProxy();
                } catch (...) {
                }
            }
        } else if (self && running && proxyWanted()) {
            try {
                co_await engine.setSystemProxy();
            } catch (...) {
            }
        }
        if (self && isLive()) {
            _coreRunning = running;
            // Without a core the system proxy must not point at it.
            if (!running && engineState().systemProxyOn()) {
                try {
                    co_await engine.clearSystemProxy();
                } catch (...) {
                }
            }
        }
        if (self && isLive()) {
            _redraw();
            _syncTrayState();
            emit toastRequested(ToastKind::error, tunSwitchFailureText(failure));
        }
    }
    if (self) {
        _tunToggling = false;
        _redraw();
    }
}

QCoro::Task<bool> HomePageState::_promptInstallDaemonIfNeeded(bool fromTray) {
    QPointer<HomePageState> self(this);
    const HomeEngineOps engine = m_engine;
    if (co_await engine.helperAvailable()) co_return true;
    if (!self || !isLive()) co_return false;
    // No offer of what cannot be installed: without a way to ask for administrator
    // rights the switch ends here with its cause.
    if (const std::exception_ptr missing = engine.adminPromptMissing ? engine.adminPromptMissing() : nullptr)
        std::rethrow_exception(missing);
    if (prefs::daemonPromptDeclined.get()) co_return false;
    if (fromTray && showWindow) {
        auto show = showWindow;
        co_await show();
        if (!self || !isLive()) co_return false;
    }
    bool yes = false;
    if (installServicePrompt) {
        auto prompt = installServicePrompt;
        yes = co_await prompt();
    }
    if (!self) co_return false;
    if (!yes) {
        prefs::daemonPromptDeclined.set(true);
        co_return false;
    }
    std::exception_ptr failure;
    try {
        co_await engine.installHelper();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self && isLive()) emit toastRequested(ToastKind::success, translate(QStringLiteral("settings.service_installed_toast")));
        co_return true;
    }
    appLogger().warning(QStringLiteral("[Home] daemon install failed: ") + platform::describeException(failure));
    if (adminRightsUnavailableText(failure)) std::rethrow_exception(failure); // the switch says it once
    if (self && isLive()) emit toastRequested(ToastKind::error, withoutExceptionPrefix(platform::describeException(failure)));
    co_return false;
}

// ---------------------------------------------------------------- the core's failures

QString HomePageState::_startFailureText(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SingboxCoreMissingError &e) {
        return translate(QStringLiteral("home.core_missing"), {e.expectedPath()});
    } catch (const SingboxError &e) {
        return e.message();
    } catch (const SingboxConfigException &e) {
        return translate(QStringLiteral("singbox.config_rejected")) + QStringLiteral(": ") + e.message();
    } catch (...) {
        return translate(QStringLiteral("singbox.start_failed_detail"), {withoutExceptionPrefix(platform::describeException(failure))});
    }
}

void HomePageState::_onCoreExited(const CoreExit &exit) {
    if (!isLive()) return;
    // The polling and latency fills of the ended core stop at their next check.
    ++_selectorEpoch;
    _coreRunning = false;
    _starting = false;
    _latencyLoading = false;
    _proxyWantedAfterExit = _proxyWantedAfterExit || exit.systemProxyWasOn;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const bool again = _lastUnexpectedExitAt && now - *_lastUnexpectedExitAt < durations::coreExitWindow().count();
    _lastUnexpectedExitAt = now;
    if (again) {
        _startsHalted = true;
        _startError = translate(QStringLiteral("home.core_exited_again"));
        appLogger().warning(QStringLiteral("[Home] the core ended again within a minute; it stays stopped until the user retries"));
        emit toastRequested(ToastKind::error, *_startError);
    } else {
        appLogger().warning(QStringLiteral("[Home] the core ended unexpectedly; starting it again on the same node list"));
        emit toastRequested(ToastKind::error, translate(QStringLiteral("home.core_exited")));
    }
    _redraw();
    _syncTrayState();
    if (again || !_subscribe) return;
    // The same node list again, in its turn on the chain.
    platform::spawn(
        [](platform::Deferred<void> entry) -> QCoro::Task<void> {
            try {
                co_await entry;
            } catch (...) {
            }
        }(_queueApplyNodes(_nodes, *_subscribe)),
        QStringLiteral("[Home] start after the core ended"));
}

QCoro::Task<void> HomePageState::retryConnection() {
    if (!isLive() || _coreRunning || _starting) co_return;
    _startsHalted = false;
    _startError.reset();
    // The user's start begins a new count of unasked ends.
    _lastUnexpectedExitAt.reset();
    _redraw();
    if (!_subscribe || _nodes.empty()) {
        co_await fetchSubscribe();
        co_return;
    }
    try {
        co_await _queueApplyNodes(_nodes, *_subscribe);
    } catch (...) {
    }
}

// ---------------------------------------------------------------- offline mode

QCoro::Task<void> HomePageState::_applyOfflineSnapshot() {
    // Shows the saved subscription and starts the core from the saved nodes while the
    // panel cannot be reached.
    QPointer<HomePageState> self(this);
    _loading = true;
    _error.reset();
    _redraw();
    const std::optional<OfflineSnapshot> snapshot = co_await OfflineCache::load();
    if (!self || !isLive()) co_return;
    if (!snapshot) {
        appLogger().warning(QStringLiteral("[Home] offline snapshot unavailable"));
        _error = translate(QStringLiteral("offline.cache_unavailable"));
        _loading = false;
        _redraw();
        _startReconnectTimer();
        co_return;
    }
    const SubscribeData sub = SubscribeData::fromJson(snapshot->subscribe);
    appLogger().info(QStringLiteral("[Home] offline mode: %1 cached nodes from %2")
                         .arg(snapshot->nodes.size())
                         .arg(OfflineCache::formatTime(snapshot->savedAt)));
    _subscribe = sub;
    _offlineCachedAt = snapshot->savedAt;
    _loading = false;
    _error.reset();
    _redraw();
    std::exception_ptr failure;
    try {
        co_await _queueApplyNodes(snapshot->nodes, sub);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isLive()) co_return;
    if (failure) appLogger().warning(QStringLiteral("[Home] offline apply nodes failed: ") + platform::describeException(failure));
    _startReconnectTimer();
    platform::spawn(_tryReconnect(false), QStringLiteral("[Home] reconnect"));
}

QCoro::Task<void> HomePageState::reconnect() { co_await _tryReconnect(true); }

QString HomePageState::offlineCachedAtText() const {
    return _offlineCachedAt ? OfflineCache::formatTime(*_offlineCachedAt) : QStringLiteral("—");
}

QCoro::Task<void> HomePageState::_tryReconnect(bool manual) {
    if (!offlineMode || _reconnecting || !isLive()) co_return;
    QPointer<HomePageState> self(this);
    _reconnecting = true;
    _redraw();
    auto failedToast = [this, manual] {
        if (manual) emit toastRequested(ToastKind::warning, translate(QStringLiteral("offline.reconnect_failed")));
    };
    std::exception_ptr failure;
    try {
        auto probe = initApi();
        const std::optional<QString> base = co_await std::move(probe);
        if (!self) co_return;
        if (!isLive()) {
            _reconnecting = false;
            co_return;
        }
        if (!base) {
            failedToast();
        } else {
            auto check = checkLoginStatus();
            const LoginStatus status = co_await std::move(check);
            if (!self) co_return;
            if (!isLive()) {
                _reconnecting = false;
                co_return;
            }
            switch (status) {
            case LoginStatus::loggedIn:
                appLogger().info(QStringLiteral("[Home] back online"));
                _stopReconnectTimer();
                _offlineCachedAt.reset();
                _redraw();
                emit toastRequested(ToastKind::success, translate(QStringLiteral("offline.reconnected")));
                co_await fetchSubscribe();
                if (!self) co_return;
                if (isLive()) platform::spawn(m_notices->fetch(), QStringLiteral("[Home] fetch notices"));
                break;
            case LoginStatus::loggedOut:
                // The panel no longer takes the token: the session-expiry path leads to
                // the sign-in screen.
                appLogger().warning(QStringLiteral("[Home] session expired after reconnect"));
                _stopReconnectTimer();
                notifySessionExpired();
                break;
            case LoginStatus::unreachable:
                enterOfflineMode();
                failedToast();
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) appLogger().warning(QStringLiteral("[Home] reconnect failed: ") + platform::describeException(failure));
    _reconnecting = false;
    if (isLive()) _redraw();
}

void HomePageState::_stopReconnectTimer() {
    if (!_reconnectTimer) return;
    _reconnectTimer->stop();
    _reconnectTimer->deleteLater();
    _reconnectTimer = nullptr;
}

void HomePageState::_startReconnectTimer() {
    if (_reconnectTimer) return;
    auto *timer = new QTimer(this);
    timer->setInterval(durations::homeReconnectInterval());
    connect(timer, &QTimer::timeout, this, [this] {
        if (isLive() && offlineMode) platform::spawn(_tryReconnect(false), QStringLiteral("[Home] reconnect"));
    });
    timer->start();
    _reconnectTimer = timer;
}

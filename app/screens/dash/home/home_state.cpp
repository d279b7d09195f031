// The home page's connection: subscription fetch with the offline preload, the
// node-application chain, selector polling with its epoch, latency fills, node
// switching, and the system-proxy and enhanced-mode switches.

#include "screens/dash/home/home_page.h"

#include "config.h"
#include "services/app_logger.h"
#include "services/offline_cache.h"
#include "services/request.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_clash_api.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_service.h"
#include "services/singbox/singbox_subscription.h"
#include "services/singbox/singbox_tags.h"

#include "platform/durations.h"
#include "platform/localization.h"
#include "preference_keys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

using nlohmann::json;
namespace durations = platform::durations;

namespace {

SingboxService::Json toOrdered(const HomePageState::NodeList &nodes) {
    SingboxService::Json list = SingboxService::Json::array();
    for (const json &n : nodes) list.push_back(SingboxService::Json(n));
    return list;
}

QString errorText(const std::exception_ptr &e) { return platform::describeException(e); }

QString withoutExceptionPrefix(QString text) {
    const QString prefix = QStringLiteral("Exception: ");
    const int at = text.indexOf(prefix);
    if (at >= 0) text.remove(at, prefix.size());
    return text;
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The "data" member of the subscription answer when it is a map (a body that arrives
// as JSON text is decoded first).
std::optional<json> subscribeData(const json &body) {
    json decoded = body;
    if (decoded.is_string()) {
        decoded = json::parse(decoded.get<std::string>(), nullptr, false);
        if (decoded.is_discarded()) return std::nullopt;
    }
    if (!decoded.is_object()) return std::nullopt;
    auto it = decoded.find("data");
    if (it == decoded.end() || !it->is_object()) return std::nullopt;
    return *it;
}

} // namespace

// ---------------------------------------------------------------- subscription

QCoro::Task<void> HomePageState::_fetchSubscribe() {
    QPointer<HomePageState> self(this);
    _lastFetchAt = QDateTime::currentDateTime();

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
        const platform::http::Response response = co_await apiClient().get(QStringLiteral("user/getSubscribe"));
        const std::optional<json> data = subscribeData(response.body);
        if (!data) {
            noData = true;
        } else {
            const SubscribeData sub = SubscribeData::fromJson(*data);
            NodeList nodes;
            if (!sub.subscribeUrl.trimmed().isEmpty()) {
                std::exception_ptr nodesFailure;
                try {
                    nodes = co_await SingboxSubscription::fetchNodes(
                        SingboxSubscription::subscriptionUrlWithSuffix(sub.subscribeUrl), sub.uuid);
                } catch (...) {
                    nodesFailure = std::current_exception();
                }
                if (nodesFailure) {
                    appLogger().warning(QStringLiteral("[Home] parse subscription nodes failed: ") + errorText(nodesFailure));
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
                prefs::cachedNodeTags.set(SingboxConfigBuilder::nodeTags(toOrdered(nodes)));
            }
            const QString token = sub.token;
            QTimer::singleShot(durations::updateCheckDelay(), this, [self, token] {
                if (self && self->isLive() && updateCheck) updateCheck(token);
            });

            const bool clearCache = !sub.planId || sub.isExpired() || sub.usagePercent() >= 1.0;
            if (clearCache) platform::spawn(OfflineCache::clear(), QStringLiteral("[Home] offline cache clear"));
            else platform::spawn(OfflineCache::save(nodes, *data), QStringLiteral("[Home] offline cache save"));

            co_await _queueApplyNodes(nodes, sub);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (noData) {
        co_await waitPreload(preload);
        if (!self || !isLive()) co_return;
        if (!_subscribe) {
            _error = translate(QStringLiteral("singbox.parse_failed"));
            _loading = false;
            _redraw();
        }
    } else if (failure) {
        appLogger().error(QStringLiteral("[Home] fetch subscribe info failed: ") + errorText(failure));
        co_await waitPreload(preload);
        if (!self || !isLive()) co_return;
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
    if (failure) appLogger().warning(QStringLiteral("[Home] preload apply nodes failed: ") + errorText(failure));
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

QCoro::Task<void> HomePageState::_applyNodes(NodeList nodes, SubscribeData subscribe) {
    if (!subscribe.planId) co_return;
    QPointer<HomePageState> self(this);
    const SingboxService::Json list = toOrdered(nodes);
    const QString fp = SingboxConfigBuilder::nodesFingerprint(list);
    bool changed = _appliedFingerprint && *_appliedFingerprint != fp;
    bool running = _coreRunning;

    // The first application asks as well: the status check of the page's opening may
    // not have answered yet, and a core that already runs is not to be started again.
    if (!running && !changed) {
        bool answer = false;
        try {
            answer = co_await SingboxService::isRunning();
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
        const std::optional<QString> runningFp =
            SingboxService::lastNodes ? std::optional<QString>(SingboxConfigBuilder::nodesFingerprint(*SingboxService::lastNodes))
                                      : std::nullopt;
        if (!runningFp || *runningFp != fp) changed = true;
    }

    if (running && !changed) {
        _nodes = nodes;
        if (isLive()) _appliedFingerprint = fp;
        co_return;
    }

    _nodes = nodes;
    // While an enhanced-mode switch waits on the chain, the mode in force is the old one.
    const bool tun = _tunToggling ? !SingboxService::tunMode : SingboxService::tunMode;
    std::exception_ptr failure;
    try {
        if (running) co_await SingboxService::reloadRunningCore(list, tun);
        else co_await SingboxService::connectWithNodes(list, tun);
        if (self && isLive()) {
            _coreRunning = true;
            _appliedFingerprint = fp;
            _redraw();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().warning(QStringLiteral("[Home] load core config failed: ") + errorText(failure));
        co_return;
    }
    if (!self || !isLive()) co_return;

    if (_httpProxyEnabled) {
        try {
            co_await SingboxService::setSystemProxy();
        } catch (...) {
        }
        if (!self || !isLive()) co_return;
    }
    platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
    QTimer::singleShot(durations::ruleSetRefreshDelay(), QCoreApplication::instance(), [] {
        platform::spawn(
            [](int port) -> QCoro::Task<void> { co_await SingboxBinary::updateRuleSets(port); }(SingboxService::inboundPort),
            QStringLiteral("[Home] rule-set update"));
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
                    running = co_await SingboxService::isRunning();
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
                    }
                    co_return;
                }
            }

            const std::optional<json> info = co_await SingboxClashApi::fetchGroupInfo(singbox_tags::kSelector);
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
                    co_await SingboxClashApi::switchNode(*saved);
                    if (!alive()) co_return;
                    const std::optional<int> d =
                        co_await SingboxClashApi::measureNodeLatencyViaClashApi(*saved, durations::savedNodeProbe());
                    if (!alive()) co_return;
                    if (!d) {
                        appLogger().debug(QStringLiteral("[SelectorInfo] saved node \"%1\" unreachable, fallback to auto").arg(*saved));
                        co_await SingboxClashApi::switchNode(singbox_tags::kAuto);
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
                    co_await SingboxClashApi::setClashMode(*mode);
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
            appLogger().debug(QStringLiteral("[SelectorInfo] attempt %1 failed: ").arg(i) + errorText(attemptFailure));
    }
    appLogger().warning(QStringLiteral("[SelectorInfo] max retries reached (15), abort polling"));
}

QCoro::Task<void> HomePageState::_fetchCachedLatencies(QStringList tags, int e) {
    if (tags.isEmpty() || !_coreRunning) co_return;
    QPointer<HomePageState> self(this);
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

    for (int pass = 0; pass < 2; ++pass) {
        co_await platform::delay(durations::cachedLatencyWait());
        if (!alive()) {
            abandon();
            co_return;
        }
        std::vector<QCoro::Task<std::optional<int>>> asks;
        for (const QString &tag : tags) asks.push_back(SingboxClashApi::fetchNodeCachedLatency(tag));
        std::vector<std::optional<int>> answers;
        try {
            answers = co_await platform::whenAll(std::move(asks));
        } catch (...) {
            answers.assign(tags.size(), std::nullopt);
        }
        if (!alive()) {
            abandon();
            co_return;
        }
        bool any = false;
        for (const auto &a : answers) any = any || a.has_value();
        if (any) {
            LatencyMap map;
            for (int i = 0; i < tags.size(); ++i) map[tags[i]] = i < int(answers.size()) ? answers[i] : std::nullopt;
            _nodeLatency = map;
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

    auto one = [](QPointer<HomePageState> self, QString tag, int e) -> QCoro::Task<int> {
        std::optional<int> d;
        try {
            d = co_await SingboxClashApi::measureNodeLatencyViaClashApi(tag, durations::liveLatencyTimeout());
        } catch (...) {
        }
        if (self && self->isLive() && self->_coreRunning && self->_selectorEpoch == e) {
            LatencyMap copy = self->_nodeLatency;
            copy[tag] = d;
            self->_nodeLatency = copy;
            self->_redraw();
        }
        co_return 0;
    };
    std::vector<QCoro::Task<int>> tests;
    for (const QString &tag : tags) tests.push_back(one(self, tag, e));
    co_await platform::whenAll(std::move(tests));
    if (!self || !isLive()) co_return;
    if (_latencyLoadingEpoch == e) _latencyLoading = false;
    _redraw();
    _syncTrayState();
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
    std::vector<QCoro::Task<std::optional<QString>>> asks;
    for (const QString &g : groups) asks.push_back(SingboxClashApi::fetchGroupNow(g));
    std::vector<std::optional<QString>> answers;
    try {
        answers = co_await platform::whenAll(std::move(asks));
    } catch (...) {
        co_return;
    }
    if (!self || !isLive() || !_coreRunning || _selectorEpoch != e) co_return;
    QHash<QString, QString> map;
    for (int i = 0; i < groups.size() && i < int(answers.size()); ++i)
        if (answers[i] && !answers[i]->isEmpty()) map.insert(groups[i], *answers[i]);
    _groupNows = map;
    _redraw();
}

QCoro::Task<void> HomePageState::_onNodeSelected(QString tag) {
    QPointer<HomePageState> self(this);
    appLogger().debug(QStringLiteral("[NodeSelect] selected=\"%1\", coreRunning=%2").arg(tag, boolText(_coreRunning)));
    _currentNode = tag;
    _redraw();
    prefs::selectedNode.set(tag);
    if (_coreRunning) {
        std::exception_ptr failure;
        try {
            co_await SingboxClashApi::switchNode(tag);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            appLogger().warning(QStringLiteral("[NodeSelect] switchNode failed: ") + errorText(failure));
        } else {
            appLogger().debug(QStringLiteral("[NodeSelect] switchNode succeeded"));
            if (self && _isGroupTag(tag)) platform::spawn(_fetchGroupNows(_selectorEpoch), QStringLiteral("[NodeSelect] group members"));
        }
    }
    if (self) _syncTrayState();
}

void HomePageState::_syncTrayState() {
    if (!trayStateSink) return;
    TrayConnectionState s;
    s.allNodes = _allNodes;
    s.coreRunning = _coreRunning;
    s.currentNode = _currentNode;
    s.httpProxyEnabled = _httpProxyEnabled;
    // The tray lists measured latencies only.
    for (const auto &[tag, ms] : _nodeLatency)
        if (ms) s.nodeLatency[tag] = *ms;
    s.tunActive = SingboxService::tunMode;
    auto sink = trayStateSink;
    sink(s);
}

// ---------------------------------------------------------------- switches

QCoro::Task<void> HomePageState::_syncConnectionStatus() {
    QPointer<HomePageState> self(this);
    bool running = false;
    std::exception_ptr failure;
    try {
        running = co_await SingboxService::isRunning();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().error(QStringLiteral("[Home] sync sing-box status failed: ") + errorText(failure));
        co_return;
    }
    if (!self || !isLive()) co_return;
    if (!running) {
        try {
            co_await SingboxService::clearSystemProxy();
        } catch (...) {
        }
        co_return;
    }
    _coreRunning = true;
    _redraw();
    _syncTrayState();
    platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
}

QCoro::Task<void> HomePageState::_toggleHttpProxy() {
    QPointer<HomePageState> self(this);
    const bool want = !_httpProxyEnabled;
    _httpProxyEnabled = want;
    _redraw();
    std::exception_ptr failure;
    try {
        if (want) co_await SingboxService::setSystemProxy();
        else co_await SingboxService::clearSystemProxy();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        if (isLive()) {
            _httpProxyEnabled = !want;
            _redraw();
        }
        co_return;
    }
    _syncTrayState();
}

QCoro::Task<void> HomePageState::_toggleTunMode() {
    if (!_coreRunning || _tunToggling) co_return;
    _tunToggling = true;
    const bool want = !SingboxService::tunMode;
    SingboxService::tunMode = want;
    _redraw();
    // The switch stops and starts the core, so it takes its turn on the same chain as
    // every node application: nothing can reload or start a core in between.
    QPointer<HomePageState> self(this);
    platform::Deferred<void> entry = _enqueue([self, want]() -> QCoro::Task<void> {
        if (!self) {
            SingboxService::tunMode = !want;
            co_return;
        }
        co_await self->_toggleTunModeSteps(want);
    });
    try {
        co_await entry;
    } catch (...) {
    }
}

QCoro::Task<void> HomePageState::_toggleTunModeSteps(bool want) {
    QPointer<HomePageState> self(this);
    const SingboxService::Json list = toOrdered(_nodes);
    bool coreStopped = false;
    std::exception_ptr failure;
    try {
        if (want) co_await _promptInstallDaemonIfNeeded();
        if (want) co_await SingboxService::setTunPermission();
        if (self && _httpProxyEnabled) co_await SingboxService::clearSystemProxy();
        if (self) ++_selectorEpoch;
        co_await SingboxService::stop();
        coreStopped = true;
        co_await SingboxService::connectWithNodes(list, want, true);
        if (!self || !isLive()) {
            if (self) _tunToggling = false;
            co_return;
        }
        _coreRunning = true;
        _redraw();
        if (_httpProxyEnabled) co_await SingboxService::setSystemProxy();
        if (!self) co_return;
        platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
        _syncTrayState();
        if (!want) platform::spawn(SingboxService::clearTunPermission(), QStringLiteral("[Home] clear TUN permission"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        SingboxService::tunMode = !want;
        bool running = self ? _coreRunning : false;
        if (coreStopped) {
            running = false;
            std::exception_ptr restoreFailure;
            try {
                co_await SingboxService::connectWithNodes(list, !want, true);
            } catch (...) {
                restoreFailure = std::current_exception();
            }
            if (!restoreFailure) {
                running = true;
                if (self && _httpProxyEnabled) {
                    try {
                        co_await SingboxService::setSystemProxy();
                    } catch (...) {
                    }
                }
                if (self) {
                    // The polling checks the core's mark after its first wait.
                    _coreRunning = true;
                    platform::spawn(_fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
                }
            } else {
                appLogger().error(QStringLiteral("[Home] restore previous mode failed: ") + errorText(restoreFailure));
                try {
                    co_await SingboxService::clearSystemProxy();
                } catch (...) {
                }
            }
        } else if (self && _httpProxyEnabled && running) {
            try {
                co_await SingboxService::setSystemProxy();
            } catch (...) {
            }
        }
        if (self && isLive()) {
            _coreRunning = running;
            if (!running) _httpProxyEnabled = false;
            _redraw();
            _syncTrayState();
            const QString text = errorText(failure);
            QString toast;
            if (text.contains(QStringLiteral("取消了授权"))) toast = translate(QStringLiteral("home.admin_required"));
            else if (text.contains(QStringLiteral("sing-box 启动失败"))) toast = withoutExceptionPrefix(text);
            else toast = translate(QStringLiteral("home.toggle_failed"));
            emit toastRequested(ToastKind::error, toast);
        }
    }
    if (self) {
        _tunToggling = false;
        _redraw();
    }
}

QCoro::Task<bool> HomePageState::_promptInstallDaemonIfNeeded() {
    QPointer<HomePageState> self(this);
    if (co_await SingboxDaemon::isAvailable()) co_return true;
    if (!self || !isLive()) co_return false;
    if (prefs::daemonPromptDeclined.get()) co_return false;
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
        co_await SingboxDaemon::install();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self && isLive()) emit toastRequested(ToastKind::success, translate(QStringLiteral("settings.service_installed_toast")));
        co_return true;
    }
    appLogger().warning(QStringLiteral("[Home] daemon install failed: ") + errorText(failure));
    if (self && isLive()) emit toastRequested(ToastKind::error, withoutExceptionPrefix(errorText(failure)));
    co_return false;
}

// ---------------------------------------------------------------- offline mode

QCoro::Task<void> HomePageState::_applyOfflineSnapshot() {
    // Shows the saved subscription and starts the core from the saved nodes while the
    // panel cannot be reached.
    QPointer<HomePageState> self(this);
    const std::optional<OfflineSnapshot> snapshot = co_await OfflineCache::load();
    if (!self || !isLive()) co_return;
    if (!snapshot) {
        if (!_subscribe) {
            _error = translate(QStringLiteral("home.fetch_subscribe_failed"));
            _loading = false;
            _redraw();
        }
        co_return;
    }
    const SubscribeData sub = SubscribeData::fromJson(snapshot->subscribe);
    _subscribe = sub;
    _offlineCachedAt = snapshot->savedAt;
    _loading = false;
    _error.reset();
    _redraw();
    _startReconnectTimer();
    std::exception_ptr failure;
    try {
        co_await _queueApplyNodes(snapshot->nodes, sub);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) appLogger().warning(QStringLiteral("[Home] preload apply nodes failed: ") + errorText(failure));
}

QCoro::Task<void> HomePageState::_tryReconnect(bool) {
    if (_reconnecting) co_return;
    QPointer<HomePageState> self(this);
    _reconnecting = true;
    _redraw();
    const std::optional<QString> base = co_await initApi();
    if (!self) co_return;
    _reconnecting = false;
    _redraw();
    if (!base || !isLive()) co_return;
    if (_reconnectTimer) {
        _reconnectTimer->stop();
        _reconnectTimer->deleteLater();
    }
    _offlineCachedAt.reset();
    _redraw();
    platform::spawn(_fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
}

void HomePageState::_startReconnectTimer() {
    if (_reconnectTimer) return;
    auto *timer = new QTimer(this);
    timer->setInterval(durations::homeReconnectInterval());
    QPointer<HomePageState> self(this);
    connect(timer, &QTimer::timeout, this, [self] {
        if (self && self->isLive() && offlineMode) platform::spawn(self->_tryReconnect(false), QStringLiteral("[Home] reconnect"));
    });
    timer->start();
    _reconnectTimer = timer;
}

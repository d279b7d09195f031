// The connection's selector: polling the core's selector group after every start with
// its epoch, restoring the chosen node and the routing mode, the latency fills, the
// test of all nodes, and the node switches.

#include "services/connection/connection_controller.h"

#include "services/app_logger.h"
#include "services/singbox/singbox_tags.h"

#include "platform/durations.h"
#include "preference_keys.h"

using nlohmann::json;
namespace durations = platform::durations;

namespace {


} // namespace

// True for the automatic group and the region groups, the tags whose current member can be asked
// for. The selector itself is not matched here.
bool ConnectionController::isGroupTag(const QString &tag) {
    if (tag == singbox_tags::kAuto) return true;
    for (const auto &g : singbox_tags::regionGroups())
        if (g.tag == tag) return true;
    return false;
}

// Asks for the selector group up to 15 times, with a pause between attempts, until the core
// answers. The first answer is completed with the saved node and the routing mode, then published,
// and the latency and group member fills are spawned under the same epoch.
QCoro::Task<void> ConnectionController::fetchSelectorInfo() {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    // Held in the coroutine's own frame, so that a call made after an await does not have to reach
    // the engine through a controller that may be gone.
    ProxyEngine &engine = m_engine;
    // Raising the epoch makes every earlier polling and its fills stale at their next check. With
    // epoch 4 running, a new call takes 5 and the older one's alive() turns false.
    const int e = ++m_selectorEpoch;
    appLogger().debug(QStringLiteral("[SelectorInfo] start polling epoch=%1, mobile=false").arg(e));
    // Captures the guarded pointer and not `this`, so it can be called after any await: self is
    // tested before a member is read.
    auto alive = [self, session, e] {
        return self && self->live(session) && self->coreRunning() && self->m_selectorEpoch == e;
    };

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
            // The first three attempts (0 to 2) take the core's silence for a slow start. From the
            // fourth on the engine is asked whether it still runs, so that a dead core ends the
            // polling early.
            if (i >= 3) {
                bool running = true;
                try {
                    running = co_await engine.isRunning();
                } catch (...) {
                    // A question that fails proves nothing about the core, so it counts as running
                    // and the attempt goes on.
                    running = true;
                }
                if (!running) {
                    appLogger().debug(QStringLiteral("[SelectorInfo] core stopped, abort polling"));
                    // Only the newest polling speaks for the core: an older one may have
                    // asked while a switch restarted it.
                    if (self && live(session) && m_selectorEpoch == e) {
                        markStopped();
                        redraw();
                        syncTrayState();
                    }
                    co_return;
                }
            }

            const std::optional<json> info = co_await engine.groupInfo(singbox_tags::kSelector);
            if (!alive()) co_return;
            if (!info) {
                appLogger().debug(QStringLiteral("[SelectorInfo] attempt %1: group info is null").arg(i));
                // Uses up this attempt; the pause before the next one is at the top of the loop.
                continue;
            }
            QStringList all;
            // A missing or malformed "all" leaves the list empty and is not retried: the polling
            // still completes, with no nodes to show.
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
                                  .arg(logformat::oneLine(now))
                                  .arg(all.size())
                                  .arg(QString::fromStdString(rawAll.dump())));
            QString current = now;

            const std::optional<QString> saved = prefs::selectedNode.read();
            if (!alive()) co_return;
            // With now "A", saved "B" and a list of A and B, the core is switched to B and probed:
            // 80 ms keeps B, no answer falls back to the automatic group. A saved tag that is not
            // in the list is left stored and "A" stays.
            if (saved && *saved != now && all.contains(*saved)) {
                try {
                    co_await engine.switchNode(*saved);
                    if (!alive()) co_return;
                    const std::optional<int> d = co_await engine.measureLatency(*saved, durations::savedNodeProbe());
                    if (!alive()) co_return;
                    if (!d) {
                        appLogger().debug(QStringLiteral("[SelectorInfo] saved node \"%1\" unreachable, fallback to auto").arg(logformat::oneLine(*saved)));
                        co_await engine.switchNode(singbox_tags::kAuto);
                        if (!alive()) co_return;
                        current = singbox_tags::kAuto;
                        // Forgotten only after the fallback switch has gone through, so the next
                        // start does not try the unreachable node again.
                        prefs::selectedNode.remove();
                    } else {
                        current = *saved;
                        appLogger().debug(QStringLiteral("[SelectorInfo] restored saved node: %1 (%2ms)").arg(logformat::oneLine(*saved)).arg(*d));
                    }
                } catch (...) {
                    // The step ends with the node reached so far; the polling goes on.
                }
            }

            // The new core starts in its own default mode: the chosen one goes to it.
            if (const std::optional<QString> mode = m_routingMode) {
                // A refused mode does not fail the attempt: the node list is published either way,
                // and the check after this block covers the path where the call threw.
                bool ok = false;
                try {
                    co_await engine.setRoutingMode(*mode);
                    ok = true;
                } catch (...) {
                }
                if (ok) {
                    if (!alive()) co_return;
                    appLogger().debug(QStringLiteral("[SelectorInfo] restored saved clash mode: ") + *mode);
                }
            }

            if (!alive()) co_return;
            // Written only now, after the switches above, so that the views get the node settled
            // on and not the one the core started with.
            m_currentNode = current;
            m_allNodes = all;
            redraw();
            syncTrayState();
            // Both fills get this polling's epoch and run on their own; a later start makes them
            // stale without having to cancel them.
            platform::spawn(fetchCachedLatencies(all, e), QStringLiteral("[SelectorInfo] latencies"));
            platform::spawn(fetchGroupNows(e), QStringLiteral("[SelectorInfo] group members"));
            co_return;
        } catch (...) {
            // Kept and logged after the handler; the loop then goes on to the next attempt.
            attemptFailure = std::current_exception();
        }
        if (attemptFailure)
            appLogger().debug(QStringLiteral("[SelectorInfo] attempt %1 failed: ").arg(i) + platform::describeException(attemptFailure));
    }
    appLogger().warning(QStringLiteral("[SelectorInfo] max retries reached (15), abort polling"));
}

// Asks the core twice for delays it already has, each time after a wait, and runs live tests only
// when both passes bring no value at all. It expects `e` to be the current epoch; with another one
// it gives up after the first wait.
QCoro::Task<void> ConnectionController::fetchCachedLatencies(QStringList tags, int e) {
    if (tags.isEmpty() || !coreRunning()) co_return;
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine *engine = &m_engine;
    auto alive = [self, session, e] {
        return self && self->live(session) && self->coreRunning() && self->m_selectorEpoch == e;
    };
    // A fill given up ends its own loading mark (a newer fill's mark stays).
    auto abandon = [self, session, e] {
        if (self && self->live(session) && self->m_latencyLoading && self->m_latencyLoadingEpoch == e) {
            self->m_latencyLoading = false;
            self->redraw();
        }
    };
    m_latencyLoading = true;
    // Records whose mark this is. If fill 5 begins while fill 4 is still waiting, fill 4 finds 5
    // here and leaves the loading mark alone.
    m_latencyLoadingEpoch = e;
    redraw();

    // The core is asked a bounded number of questions at a time, however many nodes
    // there are; a question not yet asked when the polling went stale is not asked.
    for (int pass = 0; pass < 2; ++pass) {
        co_await platform::delay(durations::cachedLatencyWait());
        if (!alive()) {
            abandon();
            co_return;
        }
        // Shared with the concurrent questions, each of which writes only its own index. A tag
        // that was not asked keeps its empty entry.
        auto answers = std::make_shared<std::vector<std::optional<int>>>(tags.size());
        // (Named: a temporary function object inside a co_await expression is not safe
        // with this compiler.)
        std::function<QCoro::Task<void>(int)> ask = [engine, tags, answers, alive](int i) -> QCoro::Task<void> {
            if (!alive()) co_return;
            (*answers)[i] = co_await engine->cachedLatency(tags[i]);
        };
        co_await platform::forEachLimited(int(tags.size()), kLatencyTestsInFlight, std::move(ask));
        if (!alive()) {
            abandon();
            co_return;
        }
        // One value is enough to accept the pass. Answers of 40, none and none for A, B and C give
        // a map with A at 40 and the others empty, and no live test follows.
        bool any = false;
        for (const auto &a : *answers) any = any || a.has_value();
        if (any) {
            LatencyMap map;
            for (int i = 0; i < tags.size(); ++i) map[tags[i]] = (*answers)[i];
            // The whole map is replaced, so delays of tags that are no longer in the list go with
            // it.
            m_nodeLatency = std::move(map);
            m_latencyLoading = false;
            redraw();
            syncTrayState();
            co_return;
        }
    }
    if (!alive()) {
        abandon();
        co_return;
    }

    // Live tests: each delay is shown as soon as it is known.
    std::function<void(const QString &, std::optional<int>)> show = [self](const QString &tag, std::optional<int> d) {
        // self is used without a test because measureLatencies calls this directly after current()
        // returned true, with no await in between.
        self->m_nodeLatency[tag] = d;
        self->redraw();
    };
    const std::function<bool()> current = alive;
    co_await measureLatencies(tags, current, std::move(show));
    // Looser than alive(): a fill whose core stopped during the live tests must still end its
    // loading mark.
    if (!self || !live(session)) co_return;
    if (m_latencyLoadingEpoch == e) m_latencyLoading = false;
    redraw();
    syncTrayState();
}

// The common live test of the cached fill and the test of all nodes. The caller decides through
// `current` when the work is stale and through `onAnswer` where a delay goes; nothing is written
// to the controller here.
QCoro::Task<void> ConnectionController::measureLatencies(QStringList tags, std::function<bool()> current,
                                                         std::function<void(const QString &, std::optional<int>)> onAnswer) {
    ProxyEngine *engine = &m_engine;
    // (Named: a temporary function object inside a co_await expression is not safe with
    // this compiler.)
    std::function<QCoro::Task<void>(int)> measure = [engine, tags, current, onAnswer](int i) -> QCoro::Task<void> {
        if (!current()) co_return;
        // Stays empty when the test throws, so a failed node is reported as having no delay and
        // the remaining tags are still tested.
        std::optional<int> d;
        try {
            d = co_await engine->measureLatency(tags[i], durations::liveLatencyTimeout());
        } catch (...) {
        }
        // Asked again because the core may have stopped or restarted during the measurement, and a
        // delay from the earlier run must not be reported.
        if (!current()) co_return;
        onAnswer(tags[i], d);
    };
    co_await platform::forEachLimited(int(tags.size()), kLatencyTestsInFlight, std::move(measure));
}

// Asks about all groups together and pairs the answers with the tags by position. Failures are
// left to the callers: both catch them and keep the members already known.
QCoro::Task<QHash<QString, QString>> ConnectionController::askGroupNows(QStringList groups) {
    std::vector<QCoro::Task<std::optional<QString>>> asks;
    for (const QString &g : groups) asks.push_back(m_engine.groupNow(g));
    const std::vector<std::optional<QString>> answers = co_await platform::whenAll(std::move(asks));
    QHash<QString, QString> map;
    for (int i = 0; i < groups.size() && i < int(answers.size()); ++i)
        if (answers[size_t(i)] && !answers[size_t(i)]->isEmpty()) map.insert(groups[i], *answers[size_t(i)]);
    co_return map;
}

QCoro::Task<std::optional<QHash<QString, QString>>> ConnectionController::testNodeLatencies(
    QStringList tags, std::function<bool()> listening, std::function<void(const QString &, std::optional<int>)> onAnswer) {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    // Raising the run number makes an earlier test stale, so two tests never write in turn.
    const int run = ++m_latencyTestRun;
    // Read and not raised: a test must not end the polling or its fills, while a new polling does
    // end the test.
    const int e = m_selectorEpoch;
    // Only the run of the core that was tested, and the newest run, write.
    const std::function<bool()> current = [self, session, run, e, listening] {
        return self && self->live(session) && self->coreRunning() && self->m_selectorEpoch == e &&
               self->m_latencyTestRun == run && listening();
    };
    // Merged by tag: what other tags hold stays.
    std::function<void(const QString &, std::optional<int>)> merge = [self, onAnswer](const QString &tag, std::optional<int> d) {
        self->m_nodeLatency[tag] = d;
        self->redraw();
        onAnswer(tag, d);
    };
    co_await measureLatencies(tags, current, std::move(merge));
    if (!current()) co_return std::nullopt;
    syncTrayState();

    QStringList groups;
    for (const QString &t : tags)
        if (isGroupTag(t)) groups << t;
    // Stays empty when the question fails. The caller then gets an empty map, which differs from
    // the empty optional of a stale run.
    QHash<QString, QString> members;
    if (!groups.isEmpty()) {
        try {
            members = co_await askGroupNows(groups);
        } catch (...) {
        }
        if (!current()) co_return std::nullopt;
        // Laid over what is known: a group the core gave no answer for keeps its member.
        for (auto it = members.cbegin(); it != members.cend(); ++it) m_groupNows.insert(it.key(), it.value());
        redraw();
    }
    co_return members;
}

// Replaces the known members with the answers for the groups in m_allNodes, unlike
// testNodeLatencies, which lays its answers over them. A late answer is dropped when the epoch has
// moved on.
QCoro::Task<void> ConnectionController::fetchGroupNows(int e) {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    QStringList groups;
    for (const QString &t : m_allNodes)
        if (isGroupTag(t)) groups << t;
    if (groups.isEmpty()) {
        // A list without groups must not keep the members of an earlier one; the redraw is spared
        // when there was nothing to clear.
        if (live(session) && !m_groupNows.isEmpty()) {
            m_groupNows.clear();
            redraw();
        }
        co_return;
    }
    QHash<QString, QString> map;
    try {
        map = co_await askGroupNows(groups);
    } catch (...) {
        co_return;
    }
    if (!self || !live(session) || !coreRunning() || m_selectorEpoch != e) co_return;
    m_groupNows = map;
    redraw();
}

// Shows and stores the choice before the core is asked, so the view follows at once. Without a
// running core that is all that happens, and fetchSelectorInfo switches to the stored node after
// the next start.
QCoro::Task<void> ConnectionController::selectNode(QString tag) {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine &engine = m_engine;
    appLogger().debug(QStringLiteral("[NodeSelect] selected=\"%1\", coreRunning=%2").arg(logformat::oneLine(tag), logformat::boolText(coreRunning())));
    // Taken before the new tag overwrites it, as the last resort when the switch fails and the
    // core cannot name its node either.
    const std::optional<QString> previous = m_currentNode;
    m_currentNode = tag;
    redraw();
    prefs::selectedNode.set(tag);
    if (coreRunning()) {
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
            if (self && live(session) && m_currentNode == tag) {
                // If A was shown, B was refused and the core reports C, C is shown; with no report
                // it is A again.
                m_currentNode = now ? now : previous;
                redraw();
            }
        } else {
            appLogger().debug(QStringLiteral("[NodeSelect] switchNode succeeded"));
            // The current epoch is passed without raising it, so the member question belongs to
            // the running polling and its fills stay valid.
            if (self && isGroupTag(tag)) platform::spawn(fetchGroupNows(m_selectorEpoch), QStringLiteral("[NodeSelect] group members"));
        }
    }
    if (self) syncTrayState();
}

// Builds the tray's state anew from the fields at each call, so it must be called after the node,
// the list or the delays were written. A tag with an empty delay still appears in allNodes, only
// without a latency.
void ConnectionController::syncTrayState() {
    TrayConnectionState s;
    s.allNodes = m_allNodes;
    s.currentNode = m_currentNode;
    // The tray lists measured latencies only.
    for (const auto &[tag, ms] : m_nodeLatency)
        if (ms) s.nodeLatency[tag] = *ms;
    emit trayStateChanged(s);
}

/*
 * Answers lookups by tag from copies taken at construction; the current node alone is read from
 * the home page at the time of asking. testAll() is what changes the copies: it clears the
 * answered flags, its callback writes each latency as it comes in, and the group members are
 * merged once the awaited call returns. After dispose() isLive() is false, which keeps a new test
 * from starting and is what a running one is told through its callback.
 */
#include "screens/dash/home/node_selector_state.h"

NodeSelectorState::NodeSelectorState(HomePageState *home, QObject *parent)
    : QObject(parent), m_home(home), m_tags(home->connection().allNodes()), m_latencies(home->connection().nodeLatency()),
      m_groupMembers(home->connection().groupNows()), m_rateLabels(home->connection().nodeRates()) {
    m_rows.reserve(m_tags.size());
    // A tag listed twice maps to its last row, as insert() replaces the earlier value.
    for (int i = 0; i < m_tags.size(); ++i) m_rows.insert(m_tags[i], i);
    // The chosen node's mark follows the home page.
    connect(home, &HomePageState::changed, this, [this] {
        if (!m_disposed) emit changed();
    });
}

NodeSelectorState::~NodeSelectorState() { dispose(); }

void NodeSelectorState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    if (m_home) disconnect(m_home, nullptr, this, nullptr);
}

std::optional<int> NodeSelectorState::latency(const QString &tag) const {
    const auto it = m_latencies.find(tag);
    return it == m_latencies.end() ? std::nullopt : it->second;
}

QString NodeSelectorState::memberShown(const QString &tag) const {
    const QString member = m_groupMembers.value(tag);
    return member == tag ? QString() : member;
}

bool NodeSelectorState::isCurrent(const QString &tag) const {
    return m_home && m_home->connection().currentNode() && *m_home->connection().currentNode() == tag;
}

bool NodeSelectorState::awaiting(const QString &tag) const {
    const int row = rowOf(tag);
    // m_testing is asked before m_answered is read, because that vector stays empty until the
    // first test sizes it.
    return m_testing && row >= 0 && !m_answered[size_t(row)];
}

QCoro::Task<void> NodeSelectorState::testAll() {
    if (m_testing || !isLive()) co_return;
    QPointer<NodeSelectorState> self(this);
    QPointer<HomePageState> home(m_home);
    m_testing = true;
    m_tested = 0;
    m_answered.assign(size_t(m_tags.size()), false);
    emit changed();

    const std::function<bool()> listening = [self] { return self && self->isLive(); };
    std::function<void(const QString &, std::optional<int>)> onAnswer = [self](const QString &tag, std::optional<int> ms) {
        const int row = self->rowOf(tag);
        self->m_latencies[tag] = ms;
        if (row >= 0) self->m_answered[size_t(row)] = true;
        ++self->m_tested;
        emit self->rowChanged(row);
        emit self->changed();
    };
    const std::optional<QHash<QString, QString>> members = co_await home->connection().testNodeLatencies(m_tags, listening, std::move(onAnswer));
    // The object may have been destroyed during the wait, so self is tested before the member
    // m_disposed is read.
    if (!self || m_disposed) co_return;
    if (members)
        for (auto it = members->cbegin(); it != members->cend(); ++it) m_groupMembers.insert(it.key(), it.value());
    // A run made stale by a new core or a newer test ends here as well.
    m_testing = false;
    emit changed();
}

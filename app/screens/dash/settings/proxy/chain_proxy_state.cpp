/*
 * Holds the chained proxies in memory and writes them to ChainProxyStore after a change. Toggling,
 * saving and deleting keep one order: alter m_proxies, recompute which entries the configuration
 * takes, emit changed(), then store in the background through PendingRestart. The store's answer
 * is merged back by adoptStored(). load() must finish before saveProxy() accepts anything.
 */
#include "screens/dash/settings/proxy/chain_proxy_state.h"

#include "platform/json_text.h"
#include "platform/localization.h"
#include "preference_keys.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_tags.h"

#include <QPointer>
#include <QRegularExpression>

namespace tags = singbox_tags;

ChainProxyState::ChainProxyState(ConnectionController &connection, QObject *parent)
    : QObject(parent), m_restart(new PendingRestart(connection, QStringLiteral("chain"), this)) {
    connect(m_restart, &PendingRestart::changed, this, &ChainProxyState::changed);
    connect(m_restart, &PendingRestart::toastRequested, this, &ChainProxyState::toastRequested);
}

void ChainProxyState::dispose() {
    m_disposed = true;
    m_restart->dispose();
}

QStringList ChainProxyState::loadDetourCandidates() {
    return tags::detourCandidates(prefs::cachedNodeTags.get(), SingboxConfigBuilder::regionGroupsShown());
}

QString ChainProxyState::detourDisplay(const QString &tag) const {
    return m_candidates.contains(tag) ? tag : tags::kAuto;
}

// m_taken runs parallel to m_proxies, and an enabled entry beyond its end counts as dropped. A
// disabled proxy is not flagged.
bool ChainProxyState::droppedByBuilder(int index) const {
    return index >= 0 && index < m_proxies.size() && m_proxies[index].enabled &&
           (size_t(index) >= m_taken.size() || !m_taken[size_t(index)]);
}

// Must run after a change to m_proxies and before changed(), as the page reads the flags while
// redrawing. The whole list is judged again because entries affect each other: of two enabled,
// otherwise valid proxies named "A" the second is flagged, and deleting the first clears it.
void ChainProxyState::updateDropped() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ChainProxy &p : m_proxies) list.push_back(p.toJson());
    m_taken = SingboxConfigBuilder::chainProxiesTaken(list, tags::reservedNames(m_nodeTags));
}

QCoro::Task<void> ChainProxyState::load() {
    QPointer<ChainProxyState> self(this);
    auto read = ChainProxyStore::load();
    QList<ChainProxy> proxies = co_await std::move(read);
    // Covers both endings: the object destroyed during the read, or disposed but not yet deleted.
    if (!self || !isLive()) co_return;
    m_proxies = std::move(proxies);
    // The node tags are part of the reserved names, so they have to be set before updateDropped().
    m_nodeTags = prefs::cachedNodeTags.get();
    m_candidates = loadDetourCandidates();
    m_loading = false;
    updateDropped();
    emit changed();
}

void ChainProxyState::toggle(int index, bool enabled) {
    if (index < 0 || index >= m_proxies.size()) return;
    m_proxies[index].enabled = enabled;
    updateDropped();
    emit changed();
    persistAndMark();
}

bool ChainProxyState::saveProxy(std::optional<int> index, const ChainProxyDraft &draft) {
    // Refuses without a toast. While loading, an accepted entry would be lost when load() replaces
    // the list.
    if (m_loading || (index && (*index < 0 || *index >= m_proxies.size()))) return false;
    // Any white space, U+3000 and U+00A0 as well as the ASCII blanks.
    static const QRegularExpression serverRefused(QStringLiteral("://|\\s|/"), QRegularExpression::UseUnicodePropertiesOption);
    const QString name = draft.name.trimmed();
    const QString server = draft.server.trimmed();
    // Text that does not parse becomes 0 and fails the range check below. The 64-bit value keeps a
    // number such as 65537 from wrapping round to a valid port.
    const qint64 port = platform::parseIntText(draft.port.trimmed()).value_or(0);
    QString error;
    if (name.isEmpty()) error = QStringLiteral("chain.name_empty");
    else if (server.isEmpty()) error = QStringLiteral("chain.server_empty");
    else if (server.contains(serverRefused)) error = QStringLiteral("chain.server_invalid");
    else if (port < 1 || port > 65535) error = QStringLiteral("chain.port_invalid");
    else {
        // Neither another proxy's name nor a name the configuration keeps for itself
        // (fixed tags, region groups, node tags).
        bool taken = tags::reservedNames(m_nodeTags).contains(name);
        // The edited proxy is skipped at its own index, so saving it under an unchanged name is no
        // duplicate. Names are compared exactly: "Home" and "home" can coexist.
        for (int i = 0; i < m_proxies.size() && !taken; ++i)
            taken = (!index || i != *index) && m_proxies[i].name == name;
        if (taken) error = QStringLiteral("chain.name_dup");
    }
    if (!error.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(error));
        return false;
    }
    // Starting from the existing entry keeps what the draft does not carry, such as the switch and
    // the stored password item.
    ChainProxy proxy = index ? m_proxies[*index] : ChainProxy{};
    proxy.name = name;
    proxy.type = draft.type == QLatin1String("http") ? QStringLiteral("http") : QStringLiteral("socks");
    proxy.server = server;
    proxy.port = port;
    proxy.username = draft.username.trimmed();
    // Not trimmed, unlike the other text, since blanks can belong to a password.
    proxy.password = draft.password;
    proxy.detour = detourDisplay(draft.detour);
    if (index) m_proxies[*index] = proxy;
    else m_proxies.append(proxy);
    updateDropped();
    emit changed();
    persistAndMark();
    return true;
}

void ChainProxyState::deleteProxy(int index) {
    if (index < 0 || index >= m_proxies.size()) return;
    m_proxies.removeAt(index);
    updateDropped();
    emit changed();
    persistAndMark();
}

namespace {

// Stores the list, then hands the page what the store knows of each password item, so
// the next change does not write an unchanged password again.
QCoro::Task<void> saveAndAdopt(QList<ChainProxy> proxies, QPointer<ChainProxyState> state) {
    auto save = ChainProxyStore::save(std::move(proxies));
    const QList<ChainProxy> saved = co_await std::move(save);
    // If the state is gone, the list has been stored all the same and only the adoption is
    // skipped.
    if (state) state->adoptStored(saved);
}

} // namespace

// Entries are matched by position, so nothing is adopted if one was added or removed during the
// save.
void ChainProxyState::adoptStored(const QList<ChainProxy> &saved) {
    // Only where the entry is still the one stored: a later change is stored by its own save.
    if (saved.size() != m_proxies.size()) return;
    for (int i = 0; i < saved.size(); ++i)
        if (m_proxies[i] == saved[i]) m_proxies[i].stored = saved[i].stored;
}

void ChainProxyState::persistAndMark() {
    // Copied now, so that a queued store writes the list as it was at this change, even if the
    // state is destroyed before its turn.
    QList<ChainProxy> proxies = m_proxies;
    QPointer<ChainProxyState> self(this);
    platform::spawn(m_restart->persistAndMark([proxies, self]() { return saveAndAdopt(proxies, self); }),
                    QStringLiteral("[Settings] chained proxies"));
}

#include "models/chain_proxy.h"

#include "models/routing_rule.h"
#include "platform/async.h"
#include "platform/credential_store.h"
#include "platform/json_parse.h"
#include "platform/json_text.h"
#include "preference_keys.h"

#include <QSet>
#include <QUuid>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// The member of a stored entry that names its password item; "" for none. Entries of the
// earlier layout have no such member: their item was named by the entry's position.
constexpr const char *kSecretId = "secret_id";

// One entry of the stored list.
struct StoredEntry {
    Json object;
    QString secretId; // the item it names, by its member or (earlier layout) its position
    bool earlierLayout = false;
};

// The entries of the stored list, in order; nullopt when there is no usable list.
std::optional<QList<StoredEntry>> storedEntries() {
    const auto text = prefs::customChainProxies.read();
    if (!text || text->isEmpty()) return std::nullopt;
    try {
        const auto doc = platform::parseJsonOrThrow<Json>(text->toStdString());
        if (!doc.is_array()) return std::nullopt;
        QList<StoredEntry> entries;
        for (const auto &element : doc) {
            if (!element.is_object()) continue;
            StoredEntry entry{element, {}, false};
            if (element.contains(kSecretId)) {
                entry.secretId = platform::jsonMemberText(element, kSecretId);
            } else if (!element.contains("password")) {
                entry.earlierLayout = true;
                entry.secretId = QString::number(entries.size());
            }
            entries.append(entry);
        }
        return entries;
    } catch (...) {
        return std::nullopt;
    }
}

// Every item the stored list names.
QSet<QString> storedSecretIds() {
    QSet<QString> ids;
    if (const auto entries = storedEntries())
        for (const StoredEntry &e : *entries)
            if (!e.secretId.isEmpty()) ids.insert(e.secretId);
    return ids;
}

void storeList(const QList<ChainProxy> &proxies) {
    Json list = Json::array();
    for (const auto &proxy : proxies) {
        Json j = proxy.toJson();
        j.erase("password");
        j[kSecretId] = proxy.stored.secretId.toStdString();
        list.push_back(std::move(j));
    }
    if (!prefs::customChainProxies.set(QString::fromStdString(list.dump())))
        throw std::runtime_error("the preference store refused the chained proxies");
}

// A new item's identity, never one of the position names of the earlier layout.
QString newSecretId() { return QUuid::createUuid().toString(QUuid::Id128); }

// Whether the entry's password lives in its current item: the same text as read, or an
// item that could not be read and no new password typed for it.
bool keepsItsItem(const ChainProxy &proxy, const QSet<QString> &storedIds) {
    if (proxy.stored.secretId.isEmpty() || !storedIds.contains(proxy.stored.secretId)) return false;
    if (!proxy.stored.password) return proxy.password.isEmpty();
    return *proxy.stored.password == proxy.password;
}

// Loads and saves, one at a time.
platform::SerialQueue &storeTurns() {
    static platform::SerialQueue queue;
    return queue;
}

QCoro::Task<QList<ChainProxy>> saveNow(QList<ChainProxy> proxies) {
    auto &store = platform::CredentialStore::instance();
    const QSet<QString> before = storedSecretIds();
    QStringList written;
    std::exception_ptr failure;
    try {
        for (ChainProxy &proxy : proxies) {
            if (keepsItsItem(proxy, before)) continue;
            if (proxy.password.isEmpty()) {
                proxy.stored = {};
                continue;
            }
            // A changed password goes to a new item: the list of before still names the
            // old one until the new list is written.
            const QString id = newSecretId();
            auto write = store.write(ChainProxyStore::passwordKey(id), proxy.password);
            if (!co_await std::move(write)) throw std::runtime_error("the credential store refused a chained-proxy password");
            written << id;
            proxy.stored = {id, proxy.password};
        }
        storeList(proxies);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The previous list stays with the items it names; the new items go.
        for (const QString &id : written) {
            auto remove = store.remove(ChainProxyStore::passwordKey(id));
            co_await std::move(remove);
        }
        std::rethrow_exception(failure);
    }
    QSet<QString> named;
    for (const ChainProxy &proxy : proxies) named.insert(proxy.stored.secretId);
    for (const QString &id : before) {
        if (named.contains(id)) continue;
        auto remove = store.remove(ChainProxyStore::passwordKey(id));
        if (!co_await std::move(remove))
            platform::reportFailure(QStringLiteral("[ChainProxyStore] removing a password no entry names"),
                                    std::make_exception_ptr(std::runtime_error("the credential store refused")));
    }
    co_return proxies;
}

QCoro::Task<QList<ChainProxy>> loadNow() {
    QList<ChainProxy> proxies;
    bool earlierLayout = false;
    try {
        const auto entries = storedEntries();
        if (!entries) co_return proxies;
        auto &store = platform::CredentialStore::instance();
        for (const StoredEntry &entry : *entries) {
            ChainProxy proxy = ChainProxy::fromJson(entry.object);
            if (entry.object.contains("password")) {
                earlierLayout = true; // a password in the clear, moved below
            } else if (!entry.secretId.isEmpty()) {
                earlierLayout = earlierLayout || entry.earlierLayout;
                auto lookup = store.lookup(ChainProxyStore::passwordKey(entry.secretId));
                const platform::CredentialLookup found = co_await std::move(lookup);
                switch (found.kind) {
                case platform::CredentialLookup::Kind::found:
                    proxy.password = found.value;
                    proxy.stored = {entry.secretId, found.value};
                    break;
                case platform::CredentialLookup::Kind::absent: break;
                case platform::CredentialLookup::Kind::unreadable:
                    // Unknown, not empty: the item stays as it is until it can be read.
                    proxy.stored = {entry.secretId, std::nullopt};
                    break;
                }
            }
            proxies.append(proxy);
        }
    } catch (...) {
        co_return QList<ChainProxy>();
    }
    if (earlierLayout) {
        // Passwords in the clear move into the credential store, items named by position
        // get named in the list; until that is stored the list stays as it was.
        try {
            auto migrate = saveNow(proxies);
            proxies = co_await std::move(migrate);
        } catch (...) {
            platform::reportFailure(QStringLiteral("[ChainProxyStore] moving passwords to the credential store"),
                                    std::current_exception());
        }
    }
    co_return proxies;
}

} // namespace

ChainProxy ChainProxy::fromJson(const Json &map) {
    ChainProxy proxy;
    if (!map.is_object()) return proxy;
    proxy.name = platform::jsonMemberText(map, "name");
    auto type = map.find("type");
    if (type != map.end() && type->is_string()) {
        // Read case-insensitively, so "SOCKS" and "HTTP" keep their kind.
        const QString t = QString::fromStdString(type->get<std::string>()).toLower();
        if (t == QLatin1String("socks") || t == QLatin1String("http")) proxy.type = t;
    }
    proxy.server = platform::jsonMemberText(map, "server");
    // An integer as it is; anything else through its text, as a decimal whole number.
    const Json &port = platform::jsonMember(map, "port");
    proxy.port = port.is_number_integer() ? port.get<qint64>()
                                          : platform::parseIntText(platform::jsonTextForm(port)).value_or(0);
    proxy.username = platform::jsonMemberText(map, "username");
    proxy.password = platform::jsonMemberText(map, "password");
    const QString detour = platform::jsonMemberText(map, "detour");
    proxy.detour = detour.trimmed().isEmpty() ? QStringLiteral("自动选择（推荐）") : detour;
    auto en = map.find("enabled");
    proxy.enabled = !(en != map.end() && en->is_boolean() && !en->get<bool>());
    return proxy;
}

Json ChainProxy::toJson() const {
    Json j = Json::object();
    j["name"] = name.toStdString();
    j["type"] = type.toStdString();
    j["server"] = server.toStdString();
    j["port"] = port;
    j["username"] = username.toStdString();
    j["password"] = password.toStdString();
    j["detour"] = detour.toStdString();
    j["enabled"] = enabled;
    return j;
}

bool ChainProxy::operator==(const ChainProxy &other) const {
    return name == other.name && type == other.type && server == other.server && port == other.port &&
           username == other.username && password == other.password && detour == other.detour &&
           enabled == other.enabled;
}

QString ChainProxyStore::passwordKey(const QString &secretId) {
    return prefs::customChainProxies.key() + QStringLiteral(".password.") + secretId;
}

QCoro::Task<QList<ChainProxy>> ChainProxyStore::load() {
    std::function<QCoro::Task<QList<ChainProxy>>()> job = [] { return loadNow(); };
    auto turn = storeTurns().enqueue<QList<ChainProxy>>(std::move(job));
    co_return co_await std::move(turn);
}

QCoro::Task<QList<ChainProxy>> ChainProxyStore::save(QList<ChainProxy> proxies) {
    std::function<QCoro::Task<QList<ChainProxy>>()> job = [proxies = std::move(proxies)] { return saveNow(proxies); };
    auto turn = storeTurns().enqueue<QList<ChainProxy>>(std::move(job));
    co_return co_await std::move(turn);
}

QCoro::Task<nlohmann::ordered_json> ChainProxyStore::loadForConfig() {
    auto read = load();
    const auto proxies = co_await std::move(read);
    Json list = Json::array();
    for (const auto &proxy : proxies)
        if (proxy.enabled) list.push_back(proxy.toJson());
    co_return list;
}

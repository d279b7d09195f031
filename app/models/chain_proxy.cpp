#include "models/chain_proxy.h"

#include "models/routing_rule.h"
#include "platform/async.h"
#include "platform/credential_store.h"
#include "platform/json_parse.h"
#include "platform/json_text.h"
#include "preference_keys.h"

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// The JSON objects of the stored list, in order; nullopt when there is no usable list.
std::optional<QList<Json>> storedObjects() {
    const auto text = prefs::customChainProxies.read();
    if (!text || text->isEmpty()) return std::nullopt;
    try {
        const auto doc = platform::parseJsonOrThrow<Json>(text->toStdString());
        if (!doc.is_array()) return std::nullopt;
        QList<Json> objects;
        for (const auto &element : doc)
            if (element.is_object()) objects.append(element);
        return objects;
    } catch (...) {
        return std::nullopt;
    }
}

Json withoutPassword(const ChainProxy &proxy) {
    Json j = proxy.toJson();
    j.erase("password");
    return j;
}

void storeList(const QList<ChainProxy> &proxies) {
    Json list = Json::array();
    for (const auto &proxy : proxies) list.push_back(withoutPassword(proxy));
    if (!prefs::customChainProxies.set(QString::fromStdString(list.dump())))
        throw std::runtime_error("the preference store refused the chained proxies");
}

// Puts the password of the entry at `index` into the credential store (an empty one
// removes the item). Throws when the store refuses.
QCoro::Task<void> storePassword(int index, QString password) {
    auto &store = platform::CredentialStore::instance();
    const QString key = ChainProxyStore::passwordKey(index);
    const bool ok = password.isEmpty() ? co_await store.remove(key) : co_await store.write(key, password);
    if (!ok) throw std::runtime_error("the credential store refused a chained-proxy password");
    co_return;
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

QString ChainProxyStore::passwordKey(int index) {
    return prefs::customChainProxies.key() + QStringLiteral(".password.%1").arg(index);
}

QCoro::Task<QList<ChainProxy>> ChainProxyStore::load() {
    QList<ChainProxy> proxies;
    QList<int> plainPasswordPositions;
    try {
        const auto objects = storedObjects();
        if (!objects) co_return proxies;
        auto &store = platform::CredentialStore::instance();
        for (int i = 0; i < objects->size(); ++i) {
            const Json &object = (*objects)[i];
            ChainProxy proxy = ChainProxy::fromJson(object);
            if (object.contains("password")) {
                plainPasswordPositions.append(i);
            } else {
                proxy.password = (co_await store.read(passwordKey(i))).value_or(QString());
            }
            proxies.append(proxy);
        }
    } catch (...) {
        co_return QList<ChainProxy>();
    }
    if (!plainPasswordPositions.isEmpty()) {
        // An older list still carries passwords in the clear: move them into the
        // credential store, and only then drop them from the preference value. Items of
        // the other entries are left as they are (a failed read must not erase them).
        try {
            for (int i : plainPasswordPositions) co_await storePassword(i, proxies[i].password);
            storeList(proxies);
        } catch (...) {
            platform::reportFailure(QStringLiteral("[ChainProxyStore] moving passwords to the credential store"),
                                    std::current_exception());
        }
    }
    co_return proxies;
}

QCoro::Task<void> ChainProxyStore::save(QList<ChainProxy> proxies) {
    const auto previous = storedObjects();
    const int previousCount = previous ? int(previous->size()) : 0;
    for (int i = 0; i < proxies.size(); ++i) co_await storePassword(i, proxies[i].password);
    storeList(proxies);
    // Items of positions that no longer exist.
    auto &store = platform::CredentialStore::instance();
    for (int i = int(proxies.size()); i < previousCount; ++i) co_await store.remove(passwordKey(i));
    co_return;
}

QCoro::Task<nlohmann::ordered_json> ChainProxyStore::loadForConfig() {
    const auto proxies = co_await load();
    Json list = Json::array();
    for (const auto &proxy : proxies)
        if (proxy.enabled) list.push_back(proxy.toJson());
    co_return list;
}

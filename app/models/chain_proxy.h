#pragma once
// A chained (upstream) proxy: a SOCKS or HTTP proxy that becomes an extra outbound of
// the core, reached through a detour outbound. The list is kept in the preferences under
// "custom_chain_proxies" without the passwords; each password lives in the credential
// store under "custom_chain_proxies.password.<position in the list>".

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

struct ChainProxy {
    QString name;
    QString type = QStringLiteral("socks"); // "socks" or "http"
    QString server;
    qint64 port = 0;
    QString username;
    QString password;
    QString detour = QStringLiteral("自动选择（推荐）");
    bool enabled = true;

    static ChainProxy fromJson(const nlohmann::ordered_json &map);
    // All keys including "password", in the record's fixed order.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ChainProxy &) const = default;
};

class ChainProxyStore {
public:
    // The credential-store key of the password of the entry at `index`.
    static QString passwordKey(int index);

    // The stored list with the passwords filled in; every problem gives an empty list.
    // Passwords still found in the stored list are moved into the credential store
    // (and out of the preference value) on the way.
    static QCoro::Task<QList<ChainProxy>> load();
    // Replaces the stored list; passwords go to the credential store. Fails when the
    // credential store or the preference store refuses, so no password is lost silently.
    static QCoro::Task<void> save(QList<ChainProxy> proxies);
    // The enabled entries as toJson maps (with "password"), in stored order.
    static QCoro::Task<nlohmann::ordered_json> loadForConfig();
};

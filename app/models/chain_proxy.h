#pragma once
// A chained (upstream) proxy: a SOCKS or HTTP proxy that becomes an extra outbound of
// the core, reached through a detour outbound. The list is kept in the preferences under
// "custom_chain_proxies" without the passwords; each entry names the credential-store
// item that holds its password ("custom_chain_proxies.password.<secret id>"), so an
// entry keeps its password whatever happens to the others.

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

struct ChainProxy {
    QString name;
    QString type = QStringLiteral("socks"); // "socks" or "http"
    QString server;
    qint64 port = 0;
    QString username;
    QString password;
    QString detour = QStringLiteral("自动选择（推荐）");
    bool enabled = true;

    // What the store knows of the entry's password item, set by its load and save and
    // never shown: the item's identity (empty: no item) and the password the item holds
    // as it was read (none: the credential store could not be read, so `password` is
    // empty but unknown). A save writes a new item only for a password that differs from
    // the item's, and keeps an unread item as it is while the password stays empty.
    struct StoredPassword {
        QString secretId;
        std::optional<QString> password;
    };
    StoredPassword stored;

    // The credential store could not say what the password is.
    bool passwordUnread() const { return !stored.secretId.isEmpty() && !stored.password; }

    static ChainProxy fromJson(const nlohmann::ordered_json &map);
    // All keys including "password", in the record's fixed order.
    nlohmann::ordered_json toJson() const;

    // Records are equal by what the user sees and the configuration uses.
    bool operator==(const ChainProxy &other) const;
};

class ChainProxyStore {
public:
    // The credential-store key of the password item `secretId`.
    static QString passwordKey(const QString &secretId);

    // The stored list with the passwords filled in; every problem gives an empty list. A
    // password that cannot be read loads as empty and marked unread. Passwords still found
    // in the stored list, and lists of an earlier layout whose items were named by list
    // position, are moved to the current layout on the way.
    static QCoro::Task<QList<ChainProxy>> load();
    // Replaces the stored list; passwords go to the credential store, each changed one to
    // a new item, and the list is written last, so any failure leaves the previous list
    // with its passwords. Items the new list no longer names are removed afterwards.
    // Fails when the credential store or the preference store refuses. Gives the list as
    // stored, with each entry's item.
    static QCoro::Task<QList<ChainProxy>> save(QList<ChainProxy> proxies);
    // The enabled entries as toJson maps (with "password"), in stored order.
    static QCoro::Task<nlohmann::ordered_json> loadForConfig();
    // Loads and saves take their turn one after the other, so a configuration built
    // while a save runs reads the list and passwords of before or after it, never a mix.
};

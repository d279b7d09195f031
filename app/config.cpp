#include "config.h"

#include "config/config_table.h"

#include <QHash>

std::optional<QString> config(const QString &key) {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto &[k, v] : builtInConfigTable()) t.insert(QString::fromUtf8(k), QString::fromUtf8(v));
        return t;
    }();
    const auto it = table.constFind(key);
    if (it == table.constEnd()) return std::nullopt;
    return *it;
}

QString configOr(const QString &key, const QString &fallback) { return config(key).value_or(fallback); }

nlohmann::json &remoteConfig() {
    static nlohmann::json map = nlohmann::json::object();
    return map;
}

void updateRemoteConfig(const nlohmann::json &map) {
    if (!map.is_object() || map.empty()) return;
    for (auto it = map.begin(); it != map.end(); ++it) remoteConfig()[it.key()] = it.value();
}

QString _deobfuscate(const QString &value) { return value; }

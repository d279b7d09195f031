#pragma once
// The built-in configuration table and the panel's site configuration.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The built-in value of a key, or nullopt when the table has no such key.
std::optional<QString> config(const QString &key);
// The built-in value, or `fallback` when the key is missing.
QString configOr(const QString &key, const QString &fallback);

// The panel's site configuration ("data" of guest/comm/config), merged over time.
nlohmann::json &remoteConfig();
void updateRemoteConfig(const nlohmann::json &map);

// Plain text of a stored value ("~" + Base64 of the bytes XOR-ed with the table).
QString _deobfuscate(const QString &value);

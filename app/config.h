#pragma once
// The built-in configuration table and the panel's site configuration.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The built-in value of a key, or nullopt when the table has no such key. The table is
// built at the first call; the hidden values are de-obfuscated then. Builds other than
// Release also read the JSON file named by the environment variable QELM_CONFIG (an
// object of plain text values) and let its values replace the built-in ones.
std::optional<QString> config(const QString &key);
// The built-in value, or `fallback` when the key is missing.
QString configOr(const QString &key, const QString &fallback);

// A switch that is on only when its value is exactly "true" (missing: off).
bool configIsTrue(const QString &key);
// A switch that is off only when its value is exactly "false" (missing: on).
bool configIsNotFalse(const QString &key);

// The panel's site configuration ("data" of guest/comm/config), merged over time.
nlohmann::json &remoteConfig();
// Puts every entry of `map` into remoteConfig; an empty map (or a non-object) changes
// nothing, and keys that `map` lacks keep their values.
void updateRemoteConfig(const nlohmann::json &map);

// Plain text of a stored value ("~" + Base64 of the bytes XOR-ed with the table). A
// value without "~", with invalid Base64 or whose bytes are not valid UTF-8 is
// returned as it stands.
QString _deobfuscate(const QString &value);

// Forgets the built table (it is built again, QELM_CONFIG included, at the next call)
// and empties remoteConfig.
void resetConfigForTesting();

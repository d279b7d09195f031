#pragma once
// Reads of the nested "protocol_settings" of XBoard server records.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class QueryMap;

class XboardHelpers {
public:
    // A copy of the record's "protocol_settings" when that is a map, else an empty map.
    static nlohmann::json settings(const nlohmann::json &record);
    // A trimmed non-empty text, or a map's non-empty "fingerprint" text.
    static std::optional<QString> fingerprint(const nlohmann::json &value);
    // The value of key when it is a map, else an empty map.
    static nlohmann::json subMap(const nlohmann::json &map, const char *key);
    // true or the number 1.
    static bool on(const nlohmann::json &value);
    // The record's "password" as text, or the account's uuid when it has none.
    static QString credential(const QString &uuid, const nlohmann::json &record);
    // security=reality with the "reality_settings" public_key, short_id and server_name
    // (each "" when missing) as pbk, sid and sni.
    static void addReality(const nlohmann::json &settings, QueryMap &query);
};

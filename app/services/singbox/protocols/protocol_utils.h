#pragma once
// Helpers shared by the share-link parsers and builders: lenient reads of panel JSON,
// the percent encodings of link parts, a small URI splitter that keeps hosts as written
// (lower-cased, brackets removed) and reports malformed escapes, and the backend choice.

#include "platform/json_text.h"

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

// One proxy node: "protocol", "name", "address", "port", "uuid" (VMess, VLESS),
// "rawConfig" and, for panel servers, "rate". Members keep the order they were added in
// (the parsers add them in ascending key order); each map is one flat list, which keeps a
// record of some fifteen short keys to a few allocations. The home screen, the offline
// cache and the configuration builder all keep records in this form, so none converts.
using NodeRecord = nlohmann::ordered_json;

// Query parameters in insertion order. Setting a key that exists keeps its place.
class QueryMap {
public:
    void set(const QString &key, nlohmann::json value);
    bool contains(const QString &key) const;
    const std::vector<std::pair<QString, nlohmann::json>> &entries() const { return m_entries; }

private:
    std::vector<std::pair<QString, nlohmann::json>> m_entries;
};

// The decoded query parameters of a share link. A repeated key keeps its last value.
class LinkQuery {
public:
    void reserve(size_t count);
    void set(std::string key, std::string value);
    // The value of `key`, or nullptr when the link has no such parameter.
    const std::string *find(std::string_view key) const;
    std::string *find(std::string_view key);

private:
    std::vector<std::pair<std::string, std::string>> m_items;
};

// The parts of a "scheme://userinfo@host:port/path?query#fragment" link, as UTF-8.
// Texts are raw (still percent-encoded) views into the link, except the host.
struct ShareUri {
    std::string_view userInfo;
    std::string host;  // lower-cased, an IPv6 literal without brackets
    int port = 0;      // 0 when the link gives none (or gives 0)
    std::string_view query;
    std::string_view fragment;
};

// The members of a record map, added in one go in the order given. Every key is added
// once (the parsers name each key once, in ascending order), so none is searched for.
class MapMembers {
public:
    explicit MapMembers(size_t expected = 12) { m_members.reserve(expected); }
    MapMembers &add(const char *key, NodeRecord value) {
        m_members.emplace_back(key, std::move(value));
        return *this;
    }
    NodeRecord take() { return NodeRecord(std::move(m_members)); }

private:
    NodeRecord::object_t m_members;
};

// A URI-style share link read for a node record.
struct LinkParts {
    std::string name;        // fragment, percent-decoded ("+" stays)
    std::string address;     // host
    int port = 0;            // the default when the link gives none
    std::string credential;  // user information, decoded by decodeUserInfo
    LinkQuery query;
};

class ProtoUtils {
public:
    // Base64 in the standard or URL-safe alphabet, padding optional, to strict UTF-8.
    static std::optional<QString> decodeBase64Flex(const QString &text);
    static std::optional<std::string> decodeBase64FlexUtf8(std::string_view text);
    // Percent-decoded UTF-8 ("+" stays "+"); the input unchanged when that fails.
    static QString decodeUserInfo(const QString &text);
    static std::string decodeUserInfoUtf8(std::string_view text);
    // true, 1, "1" or "true" in any case.
    template<typename Json>
    static bool flag(const Json &value);

    // Link writing.
    static QString buildQuery(const QueryMap &map);
    static QString formatHost(const QString &host);
    static std::optional<nlohmann::json> nestedMap(const nlohmann::json &record,
                                                   std::initializer_list<const char *> keys);
    static void configureNetworkSettings(const nlohmann::json &record, QueryMap &query);
    static QString buildUriString(const QString &id, const nlohmann::json &record, const QueryMap &query);
    // "<scheme>://credential@host:port<separator>query#name" of a record's "host", "port"
    // and "name".
    static QString buildLink(const char *scheme, const QString &credential, const nlohmann::json &record,
                             const QueryMap &query, const char *separator = "?");
    // The record's TLS settings map ("tls_settings" or "tlsSettings"), else an empty map.
    static nlohmann::json tlsSettings(const nlohmann::json &record);
    // map[key], or fallbackMap[fallbackKey] when that is null.
    static nlohmann::json fieldOr(const nlohmann::json &map, const char *key, const nlohmann::json &fallbackMap,
                                  const char *fallbackKey);
    // "path" when present, and headers."Host" when present (a WebSocket transport).
    static void addWsPathAndHost(const nlohmann::json &settings, QueryMap &query);
    // The xhttp transport's "mode" (default "auto") and a non-empty "extra" map as JSON text.
    static void addXhttpExtras(const nlohmann::json &settings, QueryMap &query);
    // Percent-encoding for a fragment or user information (space as %20) and for a
    // query value (space as "+").
    static QString componentEncode(const QString &text);
    static QString queryEncode(const QString &text);
    // Standard Base64 of the UTF-8 bytes, "+" -> "-", "/" -> "_", no "=".
    static QString base64UrlNoPad(const QString &text);
    // ECH query value for the "ech"/"ech_config" TLS settings (VLESS and Trojan).
    static void addEch(const nlohmann::json &tls, QueryMap &query);

    // Link reading, on the link's UTF-8 text.
    static std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace);
    static std::optional<ShareUri> splitUri(std::string_view link);
    // host[:port] (an IPv6 literal in brackets); nullopt when it is no valid authority.
    static std::optional<std::pair<std::string, int>> parseHostPort(std::string_view authority);
    // "a=1&b" -> {a: "1", b: ""}; nullopt on a malformed escape.
    static std::optional<LinkQuery> parseQuery(std::string_view query);

    // Splits and decodes a VLESS, Trojan, Hysteria 2 or AnyTLS link; nullopt when it is
    // no valid URI, a escape is malformed, or the host or user information is empty.
    static std::optional<LinkParts> readLink(std::string_view link, int defaultPort);
    // A query value as JSON text, or null when the query lacks the key. The value is moved
    // out of the query: a parser reads each parameter once.
    static NodeRecord takeQueryValue(LinkQuery &query, const char *key);
    // The same, with the text `fallback` when the query lacks the key.
    static NodeRecord takeQueryValueOr(LinkQuery &query, const char *key, const char *fallback);
    // The query value is exactly "1" or "true".
    static bool queryIsTrue(const LinkQuery &query, const char *key);
    // A node record of a parsed link: "protocol", "name", "address", "port", "rawConfig"
    // and, when given, "uuid".
    static NodeRecord linkNode(const char *protocol, LinkParts &&parts, NodeRecord raw,
                               std::optional<std::string> uuid = std::nullopt);
    static NodeRecord node(const char *protocol, std::string name, std::string address, qint64 port,
                           NodeRecord raw, std::optional<std::string> uuid = std::nullopt);
    // Runs a parser on the UTF-8 text of a link.
    static std::optional<NodeRecord> parseText(const QString &link,
                                               std::optional<NodeRecord> (*parser)(std::string_view));

    // A link for a log line: its text up to "://" and three asterisks.
    static QString redactLink(const QString &link);

    // Lenient reads of JSON values, under the link code's short names (the shared
    // readers of platform/json_text.h), for panel records and node records alike.
    template<typename Json>
    static const Json &field(const Json &map, const char *key) {
        return platform::jsonMember(map, key);
    }
    template<typename Json>
    static bool present(const Json &map, const char *key) {
        return !field(map, key).is_null();
    }
    // The first present value of the keys, else null.
    static const nlohmann::json &firstOf(const nlohmann::json &map, std::initializer_list<const char *> keys);
    template<typename Json>
    static QString text(const Json &value) { return platform::jsonTextForm(value); } // "" for null
    // The same as UTF-8.
    template<typename Json>
    static std::string utf8Text(const Json &value) {
        if (value.is_null()) return {};
        if (value.is_string()) return value.template get_ref<const std::string &>();
        return value.dump();
    }
    static QString textOrNull(const nlohmann::json &value);   // "null" for null
    // A list's element texts joined with ",", any other value's text.
    static QString joinHosts(const nlohmann::json &value);
    // A decimal whole number in text.
    static std::optional<qint64> parseInt(const QString &text) { return platform::parseIntText(text); }
    static std::optional<qint64> parseInt(std::string_view text);
    // A number's integer part, else the text parsed as a decimal whole number.
    static std::optional<qint64> intOf(const nlohmann::json &value) { return platform::jsonInt(value); }
    static nlohmann::json str(const QString &text) { return text.toStdString(); }
    static QString qstr(const std::string &text) { return QString::fromStdString(text); }

    // The panel dialect: config("backend_type") == "XBoard". Tests may override the value.
    static bool isXboardBackend();
    // nullopt stands for a missing key; reset goes back to the built-in table.
    static void setBackendTypeForTesting(std::optional<QString> value);
    static void resetBackendTypeForTesting();
};

template<typename Json>
bool ProtoUtils::flag(const Json &value) {
    if (value.is_boolean()) return value.template get<bool>();
    if (value.is_number()) return value.template get<double>() == 1.0;
    if (value.is_string()) {
        // No other character folds to the letters of "true": ASCII case suffices.
        const std::string &t = value.template get_ref<const std::string &>();
        if (t == "1") return true;
        if (t.size() != 4) return false;
        for (size_t i = 0; i < 4; ++i)
            if ((t[i] | 0x20) != "true"[i]) return false;
        return true;
    }
    return false;
}

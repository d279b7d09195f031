#pragma once
// What every protocol's outbound reads of a node record, and the pieces the outbounds
// share (TLS, uTLS, REALITY, transports). Outbounds are written straight into the text
// of the core's configuration.

#include "services/singbox/json_text_writer.h"

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

using OutboundJson = nlohmann::ordered_json;

// The common values of a node record, taken once before its protocol is looked at.
struct OutboundInput {
    const OutboundJson &node;
    const OutboundJson &raw;  // "rawConfig" when it is a map, else an empty map
    std::string_view tag;
    std::string server;       // "address", else raw "address"
    qint64 port = 443;        // "port", else raw "port", else 443
    std::string uuid;         // "uuid", else raw "id", else raw "uuid"

    static OutboundInput of(const OutboundJson &node, std::string_view tag);
};

// Writes one node's outbound, or returns false (writing nothing) with the reason when the
// core could not use it.
using OutboundWriter = bool (*)(const OutboundInput &in, JsonTextWriter &out, std::string *skipReason);

class OutboundUtils {
public:
    using Json = OutboundJson;

    // The DNS group that resolves the server names of nodes.
    static const std::string &dnsLocal();

    // The member `key` of a map, or nullptr (also when `map` is no map).
    static const Json *member(const Json &map, std::string_view key);
    // A record's "rawConfig" when it is a map, else an empty map.
    static const Json &rawOf(const Json &node);
    static bool present(const Json &map, const char *key);
    // The value of the first present key, or nullptr.
    static const Json *firstPresent(const Json &map, std::initializer_list<const char *> keys);
    // A text as it is, any other value as compact JSON, null as "".
    static std::string text(const Json &value);
    // The text of the first present key, else `fallback`.
    static std::string textOr(const Json &map, std::initializer_list<const char *> keys,
                              std::string_view fallback = {});
    // The value is the boolean true (the texts "true" and "1" do not count).
    static bool isTrue(const Json &map, const char *key);
    // Records `reason` and returns false, for a node that is left out.
    static bool skip(std::string *skipReason, std::string reason);

    // "type", "tag", "server" and, unless `withPort` is false, "server_port".
    static void writeHead(JsonTextWriter &w, const char *type, const OutboundInput &in, bool withPort = true);
    // Opens the "tls" member with "enabled", "server_name" and "insecure"; the caller
    // adds what its protocol needs and closes it with endObject.
    static void beginTls(JsonTextWriter &w, std::string_view serverName, bool insecure);
    // The "utls" member: on with the record's fingerprint when it names one. REALITY needs
    // uTLS, so it is always on there ("chrome" when the record names none).
    static void writeUtls(JsonTextWriter &w, const Json &raw, bool reality);
    static void writeReality(JsonTextWriter &w, const Json &raw);
    // Why the core would refuse the record's REALITY key material; empty when usable.
    static std::string realityProblem(const Json &raw);

    // The "transport" member of a record's transport fields, when they name one the core
    // has.
    static void writeTransport(JsonTextWriter &w, const Json &raw);
    // The same transport object as a map, or nothing.
    static std::optional<Json> _buildTransportFromRaw(const Json &raw);
};

/*
 * The protocol classes build their outbounds from these helpers. OutboundInput::of gathers the
 * address, port and uuid from a node record and its "rawConfig"; the reading helpers take loosely
 * typed JSON and treat null like a missing key; the writing helpers stream members into an object
 * the caller has opened. realityProblem belongs before any writing, since it only reports a reason
 * and writeReality does not check its values again.
 */
#include "services/singbox/protocols/outbound_utils.h"

#include "services/singbox/protocols/protocol_utils.h"
#include "services/singbox/singbox_tags.h"

#include <QByteArray>

using Json = OutboundJson;
using U = OutboundUtils;

namespace {

// One shared object that outlives every call, so rawOf can return a reference even when a node has
// no raw fields.
const Json &emptyMap() {
    static const Json empty = Json::object();
    return empty;
}

// Decoded length of Base64 text (standard or URL-safe, padding optional), or -1 when it
// is not Base64.
int base64Length(const std::string &text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    // The URL-safe alphabet is tried first; text with "+" or "/" fails there and goes to the
    // standard one. Aborting on errors matters, as Qt would otherwise skip bad characters and
    // still return a length. 43 characters without padding decode to 32 bytes.
    const auto url = QByteArray::fromBase64Encoding(bytes, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                               QByteArray::AbortOnBase64DecodingErrors);
    if (url) return int(url.decoded.size());
    const auto standard =
        QByteArray::fromBase64Encoding(bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return standard ? int(standard.decoded.size()) : -1;
}

// Empty text passes, which lets realityProblem accept an empty short id.
bool isHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// TcpHttp is kept apart from Http, although both are written as type "http", because they treat an
// empty host differently.
enum class Transport { None, Ws, Grpc, Http, TcpHttp };

// The core's transport named by a record's fields: the network is raw "net", else
// "network", else "type" ("tcp" when none is present); plain TCP has a transport only
// with HTTP header obfuscation.
Transport transportOf(const Json &raw) {
    const std::string net = U::textOr(raw, {"net", "network", "type"}, "tcp");
    if (net == "ws") return Transport::Ws;
    if (net == "grpc") return Transport::Grpc;
    if (net == "h2" || net == "http") return Transport::Http;
    if (net == "tcp" && U::textOr(raw, {"type"}) == "http") return Transport::TcpHttp;
    return Transport::None;
}

// The core is given a list in either case: a single host becomes a list of one.
void writeHostList(JsonTextWriter &w, const Json &host) {
    w.key("host").beginArray();
    if (host.is_array()) {
        for (const auto &item : host) w.string(U::text(item));
    } else {
        w.string(U::text(host));
    }
    w.endArray();
}

void writeTransportObject(JsonTextWriter &w, const Json &raw, Transport kind) {
    w.beginObject();
    switch (kind) {
    case Transport::Ws:
        w.key("type").string("ws");
        w.key("path").string(U::textOr(raw, {"path"}, "/"));
        if (U::present(raw, "host")) {
            w.key("headers").beginObject();
            w.key("Host").string(U::text(raw["host"]));
            w.endObject();
        }
        break;
    case Transport::Grpc:
        w.key("type").string("grpc");
        w.key("service_name").string(U::textOr(raw, {"serviceName", "path"}));
        break;
    case Transport::Http:
    case Transport::TcpHttp: {
        w.key("type").string("http");
        // Http writes any non-null host, even an empty one, while TcpHttp needs non-empty text.
        // Both tests also prove that the key exists, which the const raw["host"] below relies on.
        const bool withHost =
            kind == Transport::Http ? U::present(raw, "host") : !U::textOr(raw, {"host"}).empty();
        if (withHost) writeHostList(w, raw["host"]);
        w.key("path").string(U::textOr(raw, {"path"}, "/"));
        break;
    }
    case Transport::None:
        break;
    }
    w.endObject();
}

} // namespace

OutboundInput OutboundInput::of(const Json &node, std::string_view tag) {
    const Json &raw = U::rawOf(node);
    OutboundInput in{node, raw, tag, {}, 443, {}};
    // The node's own field comes before the raw one, as for the port and uuid below; an empty but
    // non-null address still counts as present.
    in.server = U::present(node, "address") ? U::text(node["address"]) : U::textOr(raw, {"address"});
    const Json *port = U::firstPresent(node, {"port"});
    if (!port) port = U::firstPresent(raw, {"port"});
    // An integer is taken directly and anything else is parsed from its text, so "8443" works and
    // "abc" falls back to 443, as does a missing port.
    if (port) in.port = port->is_number_integer() ? port->get<qint64>() : ProtoUtils::parseInt(U::text(*port)).value_or(443);
    in.uuid = U::present(node, "uuid") ? U::text(node["uuid"]) : U::textOr(raw, {"id", "uuid"});
    return in;
}

const std::string &OutboundUtils::dnsLocal() {
    static const std::string tag = singbox_tags::kDnsLocal.toStdString();
    return tag;
}

// The result points into the map, so it holds only as long as the map is alive and unchanged. A
// value that is no object gives nullptr.
const Json *OutboundUtils::member(const Json &map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    // The map's own find would make a std::string of the key first.
    for (const auto &[name, value] : map.get_ref<const Json::object_t &>())
        if (name == key) return &value;
    return nullptr;
}

const Json &OutboundUtils::rawOf(const Json &node) {
    const Json *raw = member(node, "rawConfig");
    return raw && raw->is_object() ? *raw : emptyMap();
}

bool OutboundUtils::present(const Json &map, const char *key) {
    const Json *value = member(map, key);
    return value && !value->is_null();
}

// The order of the keys is their priority. Null values are passed over, but empty text is a hit,
// so textOr returns it and not the fallback.
const Json *OutboundUtils::firstPresent(const Json &map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const Json *value = member(map, key);
        if (value && !value->is_null()) return value;
    }
    return nullptr;
}

std::string OutboundUtils::text(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get_ref<const std::string &>();
    // Numbers and booleans become their JSON spelling, such as 443 or true. Invalid UTF-8 inside
    // lists or objects is replaced, where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string OutboundUtils::textOr(const Json &map, std::initializer_list<const char *> keys, std::string_view fallback) {
    const Json *value = firstPresent(map, keys);
    return value ? text(*value) : std::string(fallback);
}

// Strict on purpose of type: 1 and "true" are not true here.
bool OutboundUtils::isTrue(const Json &map, const char *key) {
    const Json *value = member(map, key);
    return value && value->is_boolean() && value->get<bool>();
}

bool OutboundUtils::skip(std::string *skipReason, std::string reason) {
    if (skipReason) *skipReason = std::move(reason);
    // The constant false lets an outbound writer refuse a node in a single return statement.
    return false;
}

void OutboundUtils::writeHead(JsonTextWriter &w, const char *type, const OutboundInput &in, bool withPort) {
    w.key("type").string(type);
    w.key("tag").string(in.tag);
    w.key("server").string(in.server);
    if (withPort) w.key("server_port").number(in.port);
}

void OutboundUtils::beginTls(JsonTextWriter &w, std::string_view serverName, bool insecure) {
    // The object is left open for further TLS members; the caller must close it with endObject.
    w.key("tls").beginObject();
    w.key("enabled").boolean(true);
    w.key("server_name").string(serverName);
    w.key("insecure").boolean(insecure);
}

// With REALITY, uTLS is switched on whatever the record says, and a missing or empty fingerprint
// becomes "chrome". Without it, only a non-empty "fp" enables uTLS; the block is still written
// when disabled, with "chrome" for a missing "fp" and empty text for an empty one.
void OutboundUtils::writeUtls(JsonTextWriter &w, const Json &raw, bool reality) {
    const bool hasFp = present(raw, "fp");
    const std::string fp = hasFp ? text(raw["fp"]) : std::string();
    w.key("utls").beginObject();
    if (reality) {
        w.key("enabled").boolean(true);
        w.key("fingerprint").string(fp.empty() ? std::string_view("chrome") : std::string_view(fp));
    } else {
        w.key("enabled").boolean(hasFp && !fp.empty());
        w.key("fingerprint").string(hasFp ? std::string_view(fp) : std::string_view("chrome"));
    }
    w.endObject();
}

void OutboundUtils::writeReality(JsonTextWriter &w, const Json &raw) {
    w.key("reality").beginObject();
    w.key("enabled").boolean(true);
    w.key("public_key").string(textOr(raw, {"pbk"}));
    w.key("short_id").string(textOr(raw, {"sid"}));
    w.endObject();
}

// Returns the first problem found, or empty text when the keys are usable. The public key must
// decode to 32 bytes. The short id is up to 8 bytes in hex, so "abc" fails for its odd length and
// 18 digits fail for their size.
std::string OutboundUtils::realityProblem(const Json &raw) {
    const std::string key = textOr(raw, {"pbk"});
    if (key.empty()) return "REALITY public key missing";
    if (base64Length(key) != 32) return "REALITY public key invalid";
    const std::string shortId = textOr(raw, {"sid"});
    if (shortId.size() > 16 || shortId.size() % 2 != 0 || !isHex(shortId)) return "REALITY short id invalid";
    return {};
}

void OutboundUtils::writeTransport(JsonTextWriter &w, const Json &raw) {
    const Transport kind = transportOf(raw);
    // This has to come before the key is written, as a key without a value would break the JSON.
    if (kind == Transport::None) return;
    w.key("transport");
    writeTransportObject(w, raw, kind);
}

std::optional<Json> OutboundUtils::_buildTransportFromRaw(const Json &raw) {
    const Transport kind = transportOf(raw);
    if (kind == Transport::None) return std::nullopt;
    std::string text;
    JsonTextWriter w(text, JsonTextWriter::Form::Compact);
    // Uses the same writer as the streamed outbound and parses its text back, so the two forms
    // cannot drift apart.
    writeTransportObject(w, raw, kind);
    return Json::parse(text);
}

/*
 * Reads a JSON configuration and decides whether the fake core accepts it, answering with an empty
 * text or one fatal error line. loadConfig reads and parses the file, then checkDocument makes two
 * passes. decode looks at the shape of each section: member names, value types, known kinds and
 * repeated tags. build then collects the tags and checks that references between sections lead
 * somewhere, relying on decode for most value types. The first problem throws and ends the run, so
 * a document yields at most one error, and the order of the checks decides which.
 */
#include "config_doc.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fakecore {
namespace {

using J = nlohmann::json;
using Keys = std::set<std::string>;

// Thrown by fail() and caught in checkDocument, which puts the name of the pass in front of the
// message. It does not derive from std::exception, so it needs a catch clause of its own there.
struct Failure {
    std::string message;
};

// Marked noreturn, so callers can go on after a failed check as if the value were good, with no
// return or else branch.
[[noreturn]] void fail(const std::string &message) { throw Failure{message}; }

// Names a value's type for the "cannot unmarshal" messages. Signed, unsigned and floating-point
// values are separate types in the JSON library, and the default branch reports them all as
// "number".
std::string kindOf(const J &v) {
    switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return "bool";
    case J::value_t::string: return "string";
    case J::value_t::array: return "array";
    case J::value_t::object: return "object";
    default: return "number";
    }
}

// Builds the dotted path shown in errors. An empty where stands for the top of the document, so no
// leading dot appears: at("", "log") gives "log", and at("outbounds[0]", "tls") gives
// "outbounds[0].tls".
std::string at(const std::string &where, const std::string &member) {
    return where.empty() ? member : where + "." + member;
}

// ---- decoding -------------------------------------------------------------

const Keys kDial = {"detour", "bind_interface", "inet4_bind_address", "inet6_bind_address", "routing_mark",
                    "reuse_addr", "netns", "connect_timeout", "tcp_fast_open", "tcp_multi_path", "udp_fragment",
                    "domain_resolver", "network_strategy", "network_type", "fallback_network_type",
                    "fallback_delay", "domain_strategy"};
// Members shared by the two inbound kinds, mixed and tun. decode() adds each kind's own members to
// them through with().
const Keys kListen = {"listen", "listen_port", "bind_interface", "routing_mark", "reuse_addr", "netns",
                      "tcp_keep_alive", "tcp_keep_alive_interval", "tcp_fast_open", "tcp_multi_path",
                      "udp_fragment", "udp_timeout", "sniff", "sniff_override_destination", "sniff_timeout",
                      "domain_strategy", "udp_disable_domain_unmapping", "detour"};

// Returns an enlarged copy and leaves the shared base set untouched, so one base can serve many
// kinds. A name that is already in the base does no harm, because a set keeps it once.
Keys with(const Keys &base, std::initializer_list<const char *> own) {
    Keys keys = base;
    for (const char *k : own) keys.insert(k);
    return keys;
}

void requireObject(const J &v, const std::string &where) {
    if (!v.is_object()) fail(where + ": json: cannot unmarshal " + kindOf(v) + " into Go value of type object");
}

// Refuses a member whose name is not in keys, comparing case-sensitively. The object check comes
// first because array elements and plain values have no keys to read. Members are visited in
// sorted order, so with several unknown names the alphabetically first one is reported.
void knownMembers(const J &object, const Keys &keys, const std::string &where) {
    requireObject(object, where);
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!keys.count(it.key())) fail(at(where, it.key()) + ": json: unknown field \"" + it.key() + "\"");
}

// An absent member passes, as it is optional here. A member that is present with the value null
// does not pass, since null is not a string. The bool check below works the same way.
void requireString(const J &object, const char *key, const std::string &where) {
    if (object.contains(key) && !object[key].is_string())
        fail(at(where, key) + ": json: cannot unmarshal " + kindOf(object[key]) + " into Go value of type string");
}

void requireBool(const J &object, const char *key, const std::string &where) {
    if (object.contains(key) && !object[key].is_boolean())
        fail(at(where, key) + ": json: cannot unmarshal " + kindOf(object[key]) + " into Go value of type bool");
}

// Accepts an absent member, a single text, or an array made up of texts. An empty array passes
// too; where members are needed, build() refuses it. The error for the whole value says []string,
// while the one for a bad element says string.
void requireStringList(const J &object, const char *key, const std::string &where) {
    if (!object.contains(key)) return;
    const J &v = object[key];
    if (v.is_string()) return; // a single text reads as a one-element list
    if (!v.is_array())
        fail(at(where, key) + ": json: cannot unmarshal " + kindOf(v) + " into Go value of type []string");
    // Stops at the first element that is not a text. Later code reads elements as std::string
    // without asking again.
    for (const auto &item : v)
        if (!item.is_string())
            fail(at(where, key) + ": json: cannot unmarshal " + kindOf(item) + " into Go value of type string");
}

// Accepts whole numbers from 0 to 65535, the range of an unsigned 16-bit value. The text "443" and
// the floating-point number 443.0 are both refused by type before the range is looked at.
void requirePort(const J &object, const char *key, const std::string &where) {
    if (!object.contains(key)) return;
    const J &v = object[key];
    if (!v.is_number_integer() && !v.is_number_unsigned())
        fail(at(where, key) + ": json: cannot unmarshal " + kindOf(v) + " into Go value of type uint16");
    // Read into a wider type, so that 70000 or -1 keeps its value for the range check and for the
    // message instead of wrapping into a valid port.
    const long long port = v.get<long long>();
    if (port < 0 || port > 65535)
        fail(at(where, key) + ": json: cannot unmarshal number " + std::to_string(port) +
             " into Go value of type uint16");
}

// Reads a port made of decimal digits. It returns false for an empty text, a sign, a space or more
// than five digits, and out then keeps its old value. For "70000" it also returns false, but out
// has been set by then, so callers must look at the result first.
bool parsePort(const std::string &text, long long &out) {
    // The limit of five digits keeps std::stoll from throwing on a number that is too long. With
    // the digit check below, the conversion cannot fail.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::stoll(text);
    return out <= 65535;
}

// Each entry must be two ports joined by a colon. "2000:3000" passes. "2000" fails for want of a
// colon, and "2000:" fails because parsePort refuses the empty second half.
void checkPortRanges(const J &object, const std::string &where) {
    // Has to run first: afterwards the member is a text or an array of texts, so
    // get<std::string>() below cannot throw.
    requireStringList(object, "server_ports", where);
    if (!object.contains("server_ports")) return;
    // Wraps a single text in an array, so the loop handles both spellings alike.
    J list = object["server_ports"].is_string() ? J::array({object["server_ports"]}) : object["server_ports"];
    for (const auto &item : list) {
        const std::string range = item.get<std::string>();
        const auto colon = range.find(':');
        long long first = 0, last = 0;
        // The test for npos must stay in front. The || operator then skips the substr calls, which
        // need a real colon position.
        if (colon == std::string::npos || !parsePort(range.substr(0, colon), first) ||
            !parsePort(range.substr(colon + 1), last))
            fail(at(where, "server_ports") + ": bad port range: " + range);
    }
}

const Keys kTls = {"enabled", "disable_sni", "server_name", "insecure", "alpn", "min_version", "max_version",
                   "cipher_suites", "certificate", "certificate_path", "fragment", "fragment_fallback_delay",
                   "record_fragment", "ech", "utls", "reality"};

// Shape checks shared by outbounds and DNS servers. Whether the values make sense together, such
// as reality needing utls, is left to build(), and there for outbounds.
void decodeTls(const J &tls, const std::string &where) {
    knownMembers(tls, kTls, where);
    requireBool(tls, "enabled", where);
    requireBool(tls, "insecure", where);
    requireString(tls, "server_name", where);
    requireStringList(tls, "alpn", where);
    // The nested objects have closed member lists too, so a misspelt name is reported with its
    // full path, as in "outbounds[0].tls.utls.fingerprnt".
    if (tls.contains("utls")) {
        knownMembers(tls["utls"], {"enabled", "fingerprint"}, at(where, "utls"));
        requireBool(tls["utls"], "enabled", at(where, "utls"));
        requireString(tls["utls"], "fingerprint", at(where, "utls"));
    }
    if (tls.contains("reality")) {
        knownMembers(tls["reality"], {"enabled", "public_key", "short_id"}, at(where, "reality"));
        requireBool(tls["reality"], "enabled", at(where, "reality"));
        requireString(tls["reality"], "public_key", at(where, "reality"));
        requireString(tls["reality"], "short_id", at(where, "reality"));
    }
    // Unlike utls and reality, the contents of ech are not looked at. It only has to be an object.
    if (tls.contains("ech")) requireObject(tls["ech"], at(where, "ech"));
}

// The type decides which other members are allowed. A missing type reads as the empty text,
// matches no branch and is reported as an unknown transport.
void decodeTransport(const J &t, const std::string &where) {
    requireObject(t, where);
    const std::string type = t.value("type", "");
    if (type == "http") knownMembers(t, {"type", "host", "path", "method", "headers", "idle_timeout", "ping_timeout"}, where);
    else if (type == "ws") knownMembers(t, {"type", "path", "headers", "max_early_data", "early_data_header_name"}, where);
    else if (type == "grpc") knownMembers(t, {"type", "service_name", "idle_timeout", "ping_timeout", "permit_without_stream"}, where);
    else if (type == "httpupgrade") knownMembers(t, {"type", "host", "path", "headers"}, where);
    else if (type == "quic") knownMembers(t, {"type"}, where);
    else fail(at(where, "type") + ": unknown transport type: " + type);
    // These run for every type without asking which one it is: a member that the type does not
    // know was refused above, and an absent one passes.
    requireStringList(t, "host", where);
    requireString(t, "path", where);
    requireString(t, "service_name", where);
    if (t.contains("headers")) {
        requireObject(t["headers"], at(where, "headers"));
        // A header value may be one text or an array. The elements of such an array are not
        // examined.
        for (auto it = t["headers"].begin(); it != t["headers"].end(); ++it)
            if (!it->is_string() && !it->is_array())
                fail(at(at(where, "headers"), it.key()) + ": json: cannot unmarshal " + kindOf(*it) +
                     " into Go value of type string");
    }
}

// Maps each outbound type to its full list of members. To support a new type or member, add it
// here, or decodeOutbound refuses the document. The kinds that reach a server themselves, and
// direct, include the dial options; block, selector and urltest do not, so a detour on a selector
// is an unknown field.
const std::vector<std::pair<std::string, Keys>> &outboundKinds() {
    // Built on the first call and kept until the program ends. keysFor hands out pointers into
    // this table, so it must not become a local copy.
    static const std::vector<std::pair<std::string, Keys>> kinds = {
        {"direct", with(kDial, {"type", "tag", "override_address", "override_port"})},
        {"block", {"type", "tag"}},
        {"selector", {"type", "tag", "outbounds", "default", "interrupt_exist_connections"}},
        {"urltest", {"type", "tag", "outbounds", "url", "interval", "tolerance", "idle_timeout",
                     "interrupt_exist_connections"}},
        {"socks", with(kDial, {"type", "tag", "server", "server_port", "version", "username", "password", "network",
                               "udp_over_tcp"})},
        {"http", with(kDial, {"type", "tag", "server", "server_port", "username", "password", "path", "headers",
                              "tls"})},
        {"shadowsocks", with(kDial, {"type", "tag", "server", "server_port", "method", "password", "plugin",
                                     "plugin_opts", "network", "udp_over_tcp", "multiplex"})},
        {"vmess", with(kDial, {"type", "tag", "server", "server_port", "uuid", "security", "alter_id",
                               "global_padding", "authenticated_length", "network", "tls", "packet_encoding",
                               "multiplex", "transport"})},
        {"vless", with(kDial, {"type", "tag", "server", "server_port", "uuid", "flow", "network", "tls",
                               "multiplex", "transport", "packet_encoding"})},
        {"trojan", with(kDial, {"type", "tag", "server", "server_port", "password", "network", "tls", "multiplex",
                                "transport"})},
        {"hysteria2", with(kDial, {"type", "tag", "server", "server_port", "server_ports", "hop_interval",
                                   "up_mbps", "down_mbps", "obfs", "password", "network", "tls",
                                   "brutal_debug"})},
        {"anytls", with(kDial, {"type", "tag", "server", "server_port", "password", "idle_session_check_interval",
                                "idle_session_timeout", "min_idle_session", "tls"})},
        {"wireguard", with(kDial, {"type", "tag", "server", "server_port", "system_interface", "gso",
                                   "interface_name", "local_address", "private_key", "peers", "peer_public_key",
                                   "pre_shared_key", "reserved", "workers", "mtu", "network"})},
    };
    return kinds;
}

// Returns null for an unknown type, which callers must test before use. Otherwise the pointer
// leads into the table passed in and is valid as long as that table is.
const Keys *keysFor(const std::vector<std::pair<std::string, Keys>> &table, const std::string &type) {
    for (const auto &[name, keys] : table)
        if (name == type) return &keys;
    return nullptr;
}

// Checks one entry of "outbounds". The type is settled first, because it selects the list of
// allowed members. The nested tls, transport and obfs objects are then checked under their own
// paths.
void decodeOutbound(const J &o, const std::string &where) {
    requireObject(o, where);
    requireString(o, "type", where);
    requireString(o, "tag", where);
    const std::string type = o.value("type", "");
    const Keys *keys = keysFor(outboundKinds(), type);
    // Also reached when type is absent, since the lookup then uses the empty text.
    if (!keys) fail(at(where, "type") + ": unknown outbound type: " + type);
    knownMembers(o, *keys, where);
    requirePort(o, "server_port", where);
    requireStringList(o, "outbounds", where);
    requireString(o, "detour", where);
    if (o.contains("tls")) decodeTls(o["tls"], at(where, "tls"));
    if (o.contains("transport")) decodeTransport(o["transport"], at(where, "transport"));
    if (o.contains("obfs")) knownMembers(o["obfs"], {"type", "password"}, at(where, "obfs"));
    if (type == "hysteria2") checkPortRanges(o, where);
    // The version must be one of three texts. The number 5 is refused although "5" is accepted,
    // and dump() then writes the number into the message.
    if (type == "socks" && o.contains("version")) {
        const J &v = o["version"];
        if (!v.is_string() || (v != "4" && v != "4a" && v != "5"))
            fail(at(where, "version") + ": unknown socks version: " + (v.is_string() ? v.get<std::string>() : v.dump()));
    }
}

// One flat list for DNS rules of every form: matching members, action options and the "rules" of a
// nested rule. It is not split by action, so an option is accepted whatever the action is.
const Keys kDnsRule = {"action", "answer", "auth_user", "clash_mode", "client", "client_subnet", "disable_cache",
                       "domain", "domain_keyword", "domain_regex", "domain_suffix", "extra", "inbound", "invert",
                       "ip_accept_any", "ip_cidr", "ip_is_private", "ip_version", "method", "mode", "network",
                       "network_is_constrained", "network_is_expensive", "network_type", "no_drop", "ns",
                       "outbound", "package_name", "port", "port_range", "process_name", "process_path",
                       "process_path_regex", "protocol", "query_type", "rcode", "rewrite_ttl", "rule_set",
                       "rule_set_ip_cidr_accept_empty", "rule_set_ip_cidr_match_source", "rules", "server",
                       "source_ip_cidr", "source_ip_is_private", "source_port", "source_port_range", "strategy",
                       "type", "user", "user_id", "wifi_bssid", "wifi_ssid"};

// The same kind of flat list for route rules. It differs from the DNS list: "answer" and
// "query_type", for example, are known there but not here, while "sniffer" and "override_port" are
// known here but not there.
const Keys kRouteRule = {"action", "auth_user", "bind_interface", "clash_mode", "client", "client_subnet",
                         "connect_timeout", "detour", "disable_cache", "domain", "domain_keyword", "domain_regex",
                         "domain_resolver", "domain_strategy", "domain_suffix", "fallback_delay",
                         "fallback_network_type", "inbound", "inet4_bind_address", "inet6_bind_address", "invert",
                         "ip_cidr", "ip_is_private", "ip_version", "method", "mode", "netns", "network",
                         "network_is_constrained", "network_is_expensive", "network_strategy", "network_type",
                         "no_drop", "outbound", "override_address", "override_port", "package_name", "port",
                         "port_range", "process_name", "process_path", "process_path_regex", "protocol",
                         "reuse_addr", "rewrite_ttl", "routing_mark", "rule_set", "rule_set_ip_cidr_match_source",
                         "rules", "server", "sniffer", "source_ip_cidr", "source_ip_is_private", "source_port",
                         "source_port_range", "strategy", "tcp_fast_open", "tcp_multi_path", "timeout",
                         "tls_fragment", "tls_fragment_fallback_delay", "tls_record_fragment", "type",
                         "udp_connect", "udp_disable_domain_unmapping", "udp_fragment", "udp_timeout", "user",
                         "user_id", "wifi_bssid", "wifi_ssid"};

// Shared by DNS and route rules, with keys telling them apart. Nested rules are checked against
// the same keys by recursion, and the path grows with each level, as in
// "route.rules[2].rules[0].domain".
void decodeRule(const J &rule, const Keys &keys, const std::string &where) {
    knownMembers(rule, keys, where);
    // Only these members are checked as text lists. Others, such as "port", have their name
    // checked but not the type of their value.
    for (const char *list : {"domain", "domain_suffix", "domain_keyword", "domain_regex", "ip_cidr", "process_name",
                             "package_name", "rule_set", "inbound", "protocol"})
        requireStringList(rule, list, where);
    requireString(rule, "outbound", where);
    requireString(rule, "server", where);
    requireString(rule, "action", where);
    if (rule.contains("rules")) {
        if (!rule["rules"].is_array()) fail(at(where, "rules") + ": json: cannot unmarshal into []Rule");
        for (size_t i = 0; i < rule["rules"].size(); ++i)
            decodeRule(rule["rules"][i], keys, at(where, "rules") + "[" + std::to_string(i) + "]");
    }
}

// As with outbounds, the type selects the allowed members. Kinds that contact a server take the
// dial options and an address, local takes the dial options alone, and group and fakeip take
// neither.
void decodeDnsServer(const J &server, const std::string &where) {
    requireObject(server, where);
    requireString(server, "type", where);
    requireString(server, "tag", where);
    const std::string type = server.value("type", "");
    if (type == "group") knownMembers(server, {"type", "tag", "servers"}, where);
    else if (type == "udp" || type == "tcp") knownMembers(server, with(kDial, {"type", "tag", "server", "server_port"}), where);
    else if (type == "tls" || type == "quic") knownMembers(server, with(kDial, {"type", "tag", "server", "server_port", "tls"}), where);
    else if (type == "https" || type == "h3")
        knownMembers(server, with(kDial, {"type", "tag", "server", "server_port", "path", "method", "headers", "tls"}), where);
    else if (type == "fakeip") knownMembers(server, {"type", "tag", "inet4_range", "inet6_range"}, where);
    else if (type == "local") knownMembers(server, with(kDial, {"type", "tag"}), where);
    else fail(at(where, "type") + ": unknown DNS server type: " + type);
    // Safe to ask for every kind, because a kind without a port has already refused the member and
    // an absent one passes.
    requirePort(server, "server_port", where);
    requireStringList(server, "servers", where);
    if (server.contains("tls")) decodeTls(server["tls"], at(where, "tls"));
}

void decodeRuleSet(const J &set, const std::string &where) {
    requireObject(set, where);
    const std::string type = set.value("type", "");
    if (type == "local") knownMembers(set, {"type", "tag", "format", "path"}, where);
    else if (type == "remote") knownMembers(set, {"type", "tag", "format", "url", "download_detour", "update_interval"}, where);
    else if (type == "inline") knownMembers(set, {"type", "tag", "rules"}, where);
    else fail(at(where, "type") + ": unknown rule-set type: " + type);
    requireString(set, "tag", where);
    requireString(set, "path", where);
    // The format may be absent. A value that is not a text equals neither word, so it ends here
    // too, and dump() prints it whatever its type.
    if (set.contains("format") && set["format"] != "binary" && set["format"] != "source")
        fail(at(where, "format") + ": unknown rule-set format: " + set["format"].dump());
}

// Refuses a list in which two items carry the same tag, as references go by tag and would be
// ambiguous. Items without a tag are skipped, so several untagged ones may stand side by side. An
// empty tag counts as a tag.
void unique(const J &list, const char *what) {
    std::set<std::string> seen;
    for (const auto &item : list) {
        if (!item.is_object() || !item.contains("tag")) continue;
        // Throws a JSON type error if the tag is not a text. checkDocument catches that as well
        // and reports it as a decoding error.
        const std::string tag = item["tag"].get<std::string>();
        // insert() reports through second whether the tag was new, so one call both tests and
        // records it.
        if (!seen.insert(tag).second) fail(std::string("duplicate ") + what + " tag: " + tag);
    }
}

// Returns a copy of the list, or an empty array when the member is absent, so callers can loop
// without asking first. A member that is present but not an array fails; that includes null.
J listOf(const J &parent, const char *key, const std::string &where) {
    if (!parent.is_object() || !parent.contains(key)) return J::array();
    if (!parent[key].is_array())
        fail(at(where, key) + ": json: cannot unmarshal " + kindOf(parent[key]) + " into Go value of type []");
    return parent[key];
}

// First pass, over the shape of the whole document. Sections are optional, and within a section
// the member names are checked before any value is read. Tags are compared within one list at a
// time, so an inbound and an outbound may share a name.
void decode(const J &doc) {
    // "fake_core": scripted behaviour of the fake for a test; never part of a real document.
    knownMembers(doc, {"$schema", "log", "dns", "ntp", "certificate", "endpoints", "inbounds", "outbounds", "route",
                       "services", "experimental", "fake_core"},
                 "");
    if (doc.contains("log")) knownMembers(doc["log"], {"disabled", "level", "output", "timestamp"}, "log");
    if (doc.contains("ntp")) {
        knownMembers(doc["ntp"], with(kDial, {"enabled", "interval", "write_to_system", "server", "server_port"}), "ntp");
        requirePort(doc["ntp"], "server_port", "ntp");
    }
    if (doc.contains("experimental")) {
        const J &e = doc["experimental"];
        knownMembers(e, {"cache_file", "clash_api", "v2ray_api", "debug"}, "experimental");
        if (e.contains("cache_file"))
            knownMembers(e["cache_file"], {"enabled", "path", "cache_id", "store_fakeip", "store_rdrc", "rdrc_timeout"},
                         "experimental.cache_file");
        if (e.contains("clash_api")) {
            knownMembers(e["clash_api"],
                         {"external_controller", "external_ui", "external_ui_download_url",
                          "external_ui_download_detour", "secret", "default_mode", "access_control_allow_origin",
                          "access_control_allow_private_network"},
                         "experimental.clash_api");
            requireString(e["clash_api"], "secret", "experimental.clash_api");
        }
    }
    if (doc.contains("dns")) {
        const J &dns = doc["dns"];
        knownMembers(dns, {"servers", "rules", "final", "reverse_mapping", "fakeip", "strategy", "disable_cache",
                           "disable_expire", "independent_cache", "cache_capacity", "client_subnet"},
                     "dns");
        // The servers are decoded before unique() compares their tags, so a malformed server is
        // reported ahead of a duplicate.
        const J servers = listOf(dns, "servers", "dns");
        for (size_t i = 0; i < servers.size(); ++i) decodeDnsServer(servers[i], "dns.servers[" + std::to_string(i) + "]");
        const J rules = listOf(dns, "rules", "dns");
        for (size_t i = 0; i < rules.size(); ++i) decodeRule(rules[i], kDnsRule, "dns.rules[" + std::to_string(i) + "]");
        unique(servers, "dns server");
    }
    const J inbounds = listOf(doc, "inbounds", "");
    for (size_t i = 0; i < inbounds.size(); ++i) {
        const std::string where = "inbounds[" + std::to_string(i) + "]";
        const J &in = inbounds[i];
        requireObject(in, where);
        // A missing type reads as the empty text and ends in the "unknown inbound type" branch.
        const std::string type = in.value("type", "");
        if (type == "mixed") knownMembers(in, with(kListen, {"type", "tag", "users", "set_system_proxy", "domain_resolver", "tls"}), where);
        else if (type == "tun")
            knownMembers(in, with(kListen, {"type", "tag", "interface_name", "address", "mtu", "auto_route",
                                            "iproute2_table_index", "iproute2_rule_index", "auto_redirect",
                                            "auto_redirect_input_mark", "auto_redirect_output_mark", "loopback_address",
                                            "strict_route", "route_address", "route_address_set", "route_exclude_address",
                                            "route_exclude_address_set", "include_interface", "exclude_interface",
                                            "include_uid", "include_uid_range", "exclude_uid", "exclude_uid_range",
                                            "include_android_user", "include_package", "exclude_package", "stack",
                                            "platform", "gso", "endpoint_independent_nat"}),
                         where);
        else fail(at(where, "type") + ": unknown inbound type: " + type);
        requirePort(in, "listen_port", where);
        // The address member belongs to tun alone. For mixed it was refused above as an unknown
        // field.
        requireStringList(in, "address", where);
    }
    unique(inbounds, "inbound");
    const J outbounds = listOf(doc, "outbounds", "");
    for (size_t i = 0; i < outbounds.size(); ++i) decodeOutbound(outbounds[i], "outbounds[" + std::to_string(i) + "]");
    // Covers the "outbounds" list. Entries under "endpoints" are not read, although the error text
    // names both.
    unique(outbounds, "outbound/endpoint");
    if (doc.contains("route")) {
        const J &route = doc["route"];
        knownMembers(route, {"rules", "rule_set", "final", "find_process", "auto_detect_interface",
                             "override_android_vpn", "default_interface", "default_mark", "default_domain_resolver",
                             "default_network_strategy", "default_network_type", "default_fallback_network_type",
                             "default_fallback_delay"},
                     "route");
        const J rules = listOf(route, "rules", "route");
        for (size_t i = 0; i < rules.size(); ++i) decodeRule(rules[i], kRouteRule, "route.rules[" + std::to_string(i) + "]");
        const J sets = listOf(route, "rule_set", "route");
        for (size_t i = 0; i < sets.size(); ++i) decodeRuleSet(sets[i], "route.rule_set[" + std::to_string(i) + "]");
        unique(sets, "rule-set");
    }
}

// ---- building the services -------------------------------------------------

std::set<std::string> tagsOf(const J &list) {
    std::set<std::string> tags;
    for (const auto &item : list)
        if (item.is_object() && item.contains("tag")) tags.insert(item["tag"].get<std::string>());
    return tags;
}

// Gives a member that may be one text or a list a single form. Null, which callers pass for an
// absent member, gives an empty list, as does any other type. An array element that is not a text
// throws a JSON type error.
std::vector<std::string> stringsOf(const J &value) {
    std::vector<std::string> out;
    if (value.is_string()) out.push_back(value.get<std::string>());
    else if (value.is_array())
        for (const auto &v : value) out.push_back(v.get<std::string>());
    return out;
}

// Tells from length and alphabet whether a text could encode exactly the given number of bytes,
// without decoding it. Each character carries 6 bits. For 32 bytes 43 characters are needed: 258
// bits make 32 whole bytes with 2 bits left over. With 42 characters there are 252 bits, just 31
// bytes, and with 44 there are 264, which is 33.
bool isBase64Key(const std::string &text, size_t bytes) {
    // URL-safe or standard alphabet, padding optional.
    std::string t = text;
    while (!t.empty() && t.back() == '=') t.pop_back();
    // The cast is needed because isalnum has undefined behaviour for a negative char. An equals
    // sign in the middle is refused here, since only trailing ones were removed.
    for (char c : t)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '+' || c == '/')) return false;
    // A remainder of 6 bits means that the last character stands alone in its group of four, which
    // cannot encode a byte. Remainders of 0, 2 and 4 are the valid endings.
    return t.size() * 6 / 8 == bytes && (t.size() * 6) % 8 < 6;
}

// The resolver is either a tag or an object with the tag under "server". An object without
// "server" gives the empty text, which is refused unless some DNS server has an empty tag.
void checkResolver(const J &object, const std::set<std::string> &dnsTags, const std::string &where) {
    if (!object.contains("domain_resolver")) return;
    const J &r = object["domain_resolver"];
    const std::string tag = r.is_string() ? r.get<std::string>() : r.value("server", "");
    if (!dnsTags.count(tag)) fail(where + ": domain resolver not found: " + tag);
}

// Checks the references of one rule and of the rules nested in it. DNS rules pass "server" with
// the DNS tags, and route rules pass "outbound" with the outbound tags, so the same code serves
// both. Rule sets are checked whatever the action is.
void checkRuleRefs(const J &rule, const std::set<std::string> &targets, const std::set<std::string> &ruleSets,
                   const char *targetKey, const std::string &targetWhat, const std::string &where) {
    for (const auto &set : stringsOf(rule.value("rule_set", J())))
        if (!ruleSets.count(set)) fail(where + ": rule-set not found: " + set);
    // A rule without an action counts as "route". For an action such as "reject" the target member
    // is not looked up, even if it is present.
    const std::string action = rule.value("action", "route");
    if (rule.contains(targetKey) && (action == "route" || action == "route-options" || action.empty())) {
        const std::string target = rule[targetKey].get<std::string>();
        if (!targets.count(target)) fail(where + ": " + targetWhat + " not found: " + target);
    }
    if (rule.contains("rules"))
        for (size_t i = 0; i < rule["rules"].size(); ++i)
            checkRuleRefs(rule["rules"][i], targets, ruleSets, targetKey, targetWhat,
                          where + ": sub rule[" + std::to_string(i) + "]");
}

// Second pass, over references and combinations of values. It must run after decode(), which
// guarantees that the sections used here are objects or arrays of objects. Checks go through DNS,
// outbounds and route in turn, so a bad DNS server is reported before a bad outbound.
void build(const J &doc) {
    const char *env = std::getenv("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS");
    // The value must be exactly "true"; "1" or "TRUE" leaves the option off. The null test comes
    // first because std::string cannot be built from a null pointer.
    const bool specialOutbounds = env && std::string(env) == "true";
    const char *wireGuardEnv = std::getenv("ENABLE_DEPRECATED_WIREGUARD_OUTBOUND");
    const bool wireGuardOutbound = wireGuardEnv && std::string(wireGuardEnv) == "true";
    // Absent sections become empty ones, so the code below needs no separate case for them. With
    // no outbounds, for instance, the tag set is empty and every reference to an outbound fails.
    const J outbounds = doc.value("outbounds", J::array());
    const J route = doc.value("route", J::object());
    const J dns = doc.value("dns", J::object());
    // The tag sets are complete before any check starts, so an item may refer to one that stands
    // later in its list.
    const std::set<std::string> outboundTags = tagsOf(outbounds);
    const std::set<std::string> dnsTags = tagsOf(dns.value("servers", J::array()));
    const std::set<std::string> ruleSetTags = tagsOf(route.value("rule_set", J::array()));

    // DNS.
    const J servers = dns.value("servers", J::array());
    for (size_t i = 0; i < servers.size(); ++i) {
        const J &server = servers[i];
        const std::string where = "initialize DNS server[" + std::to_string(i) + "]";
        for (const auto &member : stringsOf(server.value("servers", J())))
            if (!dnsTags.count(member)) fail(where + ": server not found: " + member);
        // The loop above has nothing to refuse when the list is empty or absent, so a group
        // without members needs its own check.
        if (server.value("type", "") == "group" && stringsOf(server.value("servers", J())).empty())
            fail(where + ": missing servers");
        checkResolver(server, dnsTags, where);
        // A DNS server's detour names an outbound, not another DNS server, so it is looked up in
        // the other set.
        if (server.contains("detour") && !outboundTags.count(server["detour"].get<std::string>()))
            fail(where + ": detour outbound not found: " + server["detour"].get<std::string>());
    }
    if (dns.contains("final") && !dnsTags.count(dns["final"].get<std::string>()))
        fail("initialize DNS router: default DNS server not found: " + dns["final"].get<std::string>());
    const J dnsRules = dns.value("rules", J::array());
    for (size_t i = 0; i < dnsRules.size(); ++i)
        checkRuleRefs(dnsRules[i], dnsTags, ruleSetTags, "server", "server",
                      "initialize DNS router: parse rule[" + std::to_string(i) + "]");

    // Outbounds.
    for (size_t i = 0; i < outbounds.size(); ++i) {
        const J &o = outbounds[i];
        const std::string type = o.value("type", "");
        const std::string where = "initialize outbound[" + std::to_string(i) + "]";
        // A block outbound passes decode() and is refused only here, unless the environment
        // variable allows it. Its error therefore reads "create service" and not "decode config".
        if (type == "block" && !specialOutbounds)
            fail(where + ": legacy special outbounds is deprecated in sing-box 1.11.0 and will be removed in sing-box "
                         "1.13.0, checkout documentation for migration: "
                         "https://sing-box.sagernet.org/migration/#migrate-legacy-special-outbounds-to-rule-actions "
                         "(set environment variable ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true to continue using it)");
        if (type == "wireguard" && !wireGuardOutbound)
            fail(where + ": legacy wireguard outbound is deprecated in sing-box 1.11.0 and will be removed in sing-box "
                         "1.13.0, checkout documentation for migration: "
                         "https://sing-box.sagernet.org/migration/#migrate-wireguard-outbound-to-endpoint "
                         "(set environment variable ENABLE_DEPRECATED_WIREGUARD_OUTBOUND=true to continue using it)");
        // Both group kinds need at least one member, and each member must be the tag of an
        // outbound in the document. The member may stand before or after the group.
        if (type == "selector" || type == "urltest") {
            const auto members = stringsOf(o.value("outbounds", J()));
            if (members.empty()) fail(where + ": missing tags");
            for (const auto &member : members)
                if (!outboundTags.count(member)) fail(where + ": outbound not found: " + member);
            if (o.contains("default") && !outboundTags.count(o["default"].get<std::string>()))
                fail(where + ": default outbound not found: " + o["default"].get<std::string>());
        }
        if (o.contains("detour")) {
            const std::string detour = o["detour"].get<std::string>();
            if (!outboundTags.count(detour)) fail(where + ": dependency[" + detour + "] not found");
            // The lookup above would accept the outbound's own tag, so that case is refused
            // separately.
            if (detour == o.value("tag", "")) fail(where + ": detour to itself: " + detour);
        }
        checkResolver(o, dnsTags, where);
        if (type == "vmess") {
            static const std::set<std::string> securities = {"", "auto", "none", "zero", "aes-128-gcm",
                                                              "chacha20-poly1305", "aes-128-ctr"};
            // A missing security reads as the empty text, which is in the set, so leaving it out
            // is allowed.
            const std::string security = o.value("security", "");
            if (!securities.count(security)) fail(where + ": vmess: unsupported security type: " + security);
        }
        if (type == "shadowsocks") {
            static const std::set<std::string> methods = {
                "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305", "none",
                "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
                "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5",
                "chacha20-ietf", "xchacha20"};
            // Here the empty text is not in the set, so unlike the vmess security the method has
            // to be given.
            const std::string method = o.value("method", "");
            if (!methods.count(method)) fail(where + ": shadowsocks: unsupported method: " + method);
            // Method "none" works without a password. For the others a missing password and an
            // empty one are treated alike.
            if (method != "none" && o.value("password", "").empty()) fail(where + ": missing password");
        }
        // Either member alone is accepted, and so is neither. The ranges themselves were checked
        // in decode().
        if (type == "hysteria2" && o.contains("server_port") && o.contains("server_ports"))
            fail(where + ": server_port and server_ports are mutually exclusive");
        if (o.contains("tls")) {
            const J &tls = o["tls"];
            // A reality or utls object counts only if its "enabled" is true. One without that
            // member is treated as switched off.
            const bool reality = tls.contains("reality") && tls["reality"].value("enabled", false);
            const bool utls = tls.contains("utls") && tls["utls"].value("enabled", false);
            // The reality values matter only when TLS itself is on as well. A block that is
            // switched off may hold an unusable key and still be accepted.
            if (reality && tls.value("enabled", false)) {
                if (!utls) fail(where + ": uTLS is required by reality client");
                if (!isBase64Key(tls["reality"].value("public_key", ""), 32)) fail(where + ": invalid public_key");
                const std::string sid = tls["reality"].value("short_id", "");
                // A short_id is whole bytes written in hex, at most 8 of them: "01ab" passes,
                // "01a" fails for its odd length and 18 digits are too many. The empty text passes
                // all three conditions, so it may be left out.
                if (sid.size() > 16 || sid.size() % 2 != 0 ||
                    sid.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    fail(where + ": invalid short_id");
            }
        }
    }

    // Inbounds.
    const J inbounds = doc.value("inbounds", J::array());
    // Needed only for the "inbound" member of route rules below.
    const std::set<std::string> inboundTags = tagsOf(inbounds);

    // Route.
    if (route.contains("final") && !outboundTags.count(route["final"].get<std::string>()))
        fail("initialize router: default outbound not found: " + route["final"].get<std::string>());
    if (route.contains("default_domain_resolver")) {
        // Takes the same two forms as domain_resolver, but stands under another name and has its
        // own error text, so checkResolver cannot be used for it.
        const J &r = route["default_domain_resolver"];
        const std::string tag = r.is_string() ? r.get<std::string>() : r.value("server", "");
        if (!dnsTags.count(tag)) fail("initialize router: default domain resolver not found: " + tag);
    }
    const J rules = route.value("rules", J::array());
    for (size_t i = 0; i < rules.size(); ++i) {
        const std::string where = "initialize router: parse rule[" + std::to_string(i) + "]";
        checkRuleRefs(rules[i], outboundTags, ruleSetTags, "outbound", "outbound", where);
        // Looks at the inbound names of top-level rules. checkRuleRefs handles the outbounds and
        // rule sets, including those of nested rules.
        for (const auto &in : stringsOf(rules[i].value("inbound", J())))
            if (!inboundTags.count(in)) fail(where + ": inbound not found: " + in);
    }
}

} // namespace

// Runs both passes and returns the error line, or an empty text when the document is accepted. No
// exception derived from std::exception leaves it. The path is used for the message only; nothing
// is read from it.
std::string checkDocument(const nlohmann::json &document, const std::string &path) {
    try {
        decode(document);
    } catch (const Failure &f) {
        return "FATAL[0000] decode config at " + path + ": " + f.message;
    } catch (const std::exception &e) {
        // JSON type errors land here, for example when "type" is a number and is read as text.
        // They are reported like any other decoding error.
        return "FATAL[0000] decode config at " + path + ": " + e.what();
    }
    // Reached only if decode() found nothing. The separate block gives errors of the second pass
    // their own prefix, without the path.
    try {
        build(document);
    } catch (const Failure &f) {
        return "FATAL[0000] create service: " + f.message;
    } catch (const std::exception &e) {
        return "FATAL[0000] create service: " + std::string(e.what());
    }
    return {};
}

// Returns what could be read together with the error, so callers must look at error first. A file
// that cannot be opened leaves text and document unset. A file that does not parse leaves its
// text. A document that fails the checks is returned in full along with its error.
LoadedConfig loadConfig(const std::string &path) {
    LoadedConfig loaded;
    std::ifstream in(path, std::ios::binary);
    // Any failure to open the file gets this one message, whatever the cause was.
    if (!in) {
        loaded.error = "FATAL[0000] read config at " + path + ": open " + path + ": no such file or directory";
        return loaded;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Stored before parsing, so the text is there even if the JSON is broken. The check command
    // searches it for its rejection hook.
    loaded.text = text.str();
    try {
        loaded.document = nlohmann::json::parse(loaded.text);
    } catch (const nlohmann::json::parse_error &e) {
        loaded.error = "FATAL[0000] decode config at " + path + ": " + e.what();
        return loaded;
    }
    // An empty result means that the document is accepted.
    loaded.error = checkDocument(loaded.document, path);
    return loaded;
}

} // namespace fakecore

/*
 * Decides whether a configuration text may go on to the core, and names the first place that does
 * not fit. parseConfigText limits the nesting, looks for repeated names in a streaming pass and
 * only then builds the document. checkConfigShape walks that document along constant tables that
 * start at kDocument, where each Shape says what kind of value is taken and which members an
 * object may have. The tables hold the policy and the check functions only interpret them, so a
 * new member or type is admitted by adding it to a table. Both steps report places in the same
 * dotted form.
 */
#include "config_shape.h"

#include "platform/core_ports.h"
#include "platform/json_parse.h"

#include <cstdint>

#include <set>
#include <vector>

namespace rw {

namespace {

using Json = ConfigJson;

// ---------------------------------------------------------------------------------
// Reading: member names seen twice in one object are refused. nlohmann keeps one of
// them and the core may take the other, so the document the daemon checked would not
// be the one the core runs.

std::string joined(const std::string &where, std::string_view key) {
    // The root has an empty place, so its members stand without a leading dot: "" and "dns" give
    // "dns", then "dns" and "servers" give "dns.servers".
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

std::string unexpected(const std::string &where) { return "config refused: unexpected " + where; }

// Follows the parser with one frame for each open object or array, which serves both to spot a
// repeated name and to say where it stands. A handler that returns false ends the parse;
// `duplicate` is set only when a repeated name was the reason, and parseConfigText tells the two
// failures apart by it.
class DuplicateFinder final : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> duplicate;

    bool null() override { return element(); }
    bool boolean(bool) override { return element(); }
    bool number_integer(number_integer_t) override { return element(); }
    bool number_unsigned(number_unsigned_t) override { return element(); }
    bool number_float(number_float_t, const string_t &) override { return element(); }
    bool string(string_t &) override { return element(); }
    bool binary(binary_t &) override { return element(); }
    bool start_object(std::size_t) override {
        // Counted before the new frame is pushed, because the object is an element of the array
        // around it. Afterwards the top frame would be the object itself and the array's index
        // would lag behind.
        element();
        m_frames.push_back(Frame{true, {}, {}, 0});
        return true;
    }
    bool key(string_t &name) override {
        Frame &frame = m_frames.back();
        // Set before the name is tested, so that path() ends in the repeated name and not in the
        // one before it.
        frame.key = name;
        if (frame.keys.insert(name).second) return true;
        duplicate = path();
        return false;
    }
    bool end_object() override {
        m_frames.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        element();
        m_frames.push_back(Frame{false, {}, {}, 0});
        return true;
    }
    bool end_array() override {
        m_frames.pop_back();
        return true;
    }
    // Broken JSON ends the parse here with `duplicate` still empty; returning false also takes the
    // place of an exception.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys; // object: the names seen
        std::string key;            // object: the member being read
        size_t count;               // array: the elements begun
    };

    // A value begins: in an array it is the next element.
    bool element() {
        if (!m_frames.empty() && !m_frames.back().object) ++m_frames.back().count;
        return true;
    }

    // Joins the frames from the root down. The second "tag" in the second object of "inbounds"
    // gives "inbounds[1].tag": the array frame has counted 2 elements begun, and the index is one
    // less. Only key() calls this, so each array on the way has an element begun and count - 1
    // does not wrap below zero.
    std::string path() const {
        std::string out;
        for (const Frame &f : m_frames)
            out = f.object ? joined(out, f.key) : out + "[" + std::to_string(f.count - 1) + "]";
        return out;
    }

    std::vector<Frame> m_frames;
};

// ---------------------------------------------------------------------------------
// The shape

enum class Kind { text, integer, boolean, scalar, textList, object, list, typed };

// Declared ahead because the types refer to each other: a Field points to a Shape, and a Shape
// holds Fields.
struct Shape;
struct Field {
    std::string_view name;
    const Shape *shape;
};
using Fields = std::vector<Field>;
// The members allowed for one value of "type". The list must name "type" itself, since
// checkMembers looks up every member, that one too.
struct Variant {
    std::string_view type;
    Fields fields; // "type" included
};

// One node of the tables. `kind` decides which of the other members check() reads. Shapes are
// linked by plain pointers that own nothing, so they must point to constants that live as long as
// the program.
struct Shape {
    Kind kind;
    Fields fields = {};                             // object
    const Shape *element = nullptr;                 // list
    std::vector<Variant> variants = {};             // typed: an object whose "type" selects its members
    bool (*accepts)(const std::string &) = nullptr; // text: the values taken (any without it)
    bool (*acceptsInteger)(std::int64_t) = nullptr; // integer: the values taken (any without it)
};

// The left list is taken by value, so a shared list such as kTypeAndTag is copied and stays as it
// was.
Fields operator+(Fields a, const Fields &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool isDigits(std::string_view text) {
    // At most five digits, which keeps std::stoll in isLoopbackController within range; an empty
    // text would make it throw. A number such as 99999 passes here and is left to the port check.
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The local listener: loopback, or every address when the user shares it on the LAN; on
// one of the ports the client chooses for it.
bool isListenAddress(const std::string &v) { return v == "127.0.0.1" || v == "0.0.0.0"; }
bool isMixedPort(std::int64_t port) { return platform::core_ports::isMixedPort(port); }
// The control API: loopback only, on one of the ports the client chooses for it.
bool isLoopbackController(const std::string &v) {
    static constexpr std::string_view prefix = "127.0.0.1:";
    if (v.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string_view port = std::string_view(v).substr(prefix.size());
    // The order matters: the text is converted only once it is known to be digits.
    return isDigits(port) && platform::core_ports::isControlPort(std::stoll(std::string(port)));
}
bool isBinary(const std::string &v) { return v == "binary"; }

// Shadowsocks plugin options ("name=value;..." with backslash escapes): the core's
// v2ray-plugin reads a certificate from the file named by "cert".
bool namesNoFile(const std::string &options) {
    // Holds the unescaped name of the option being read; characters of a value are not collected.
    // In "tls;cert=/x" the name "tls" is dropped at the semicolon, then "cert" is gathered and
    // found at the end. "host=cert" passes, because there the word is a value.
    std::string key;
    bool inValue = false;
    for (size_t i = 0; i < options.size(); ++i) {
        char c = options[i];
        // An escaped character is taken literally, so an escaped ";" or "=" ends nothing, and
        // "c\ert" still reads as "cert". A backslash at the very end has nothing to escape and is
        // handled as an ordinary character.
        if (c == '\\' && i + 1 < options.size()) {
            c = options[++i];
            if (!inValue) key += c;
            continue;
        }
        if (c == ';') {
            // Tested whether or not "=" was seen, so a bare "cert" is refused as well.
            if (key == "cert") return false;
            key.clear();
            inValue = false;
        } else if (c == '=' && !inValue) {
            inValue = true;
        } else if (!inValue) {
            key += c;
        }
    }
    // The last option has no semicolon after it and is tested here.
    return key != "cert";
}

// The constants below are initialised from top to bottom. Lists joined with + are copied at that
// moment, so a list must stand above the tables that add to it.
const Shape kText{.kind = Kind::text};
const Shape kInteger{.kind = Kind::integer};
const Shape kBool{.kind = Kind::boolean};
const Shape kScalar{.kind = Kind::scalar};
const Shape kTextList{.kind = Kind::textList};
const Shape kListenAddress{.kind = Kind::text, .accepts = &isListenAddress};
const Shape kListenPort{.kind = Kind::integer, .acceptsInteger = &isMixedPort};
const Shape kController{.kind = Kind::text, .accepts = &isLoopbackController};
const Shape kRuleSetFormat{.kind = Kind::text, .accepts = &isBinary};
const Shape kPluginOptions{.kind = Kind::text, .accepts = &namesNoFile};

const Shape kLog{.kind = Kind::object, .fields = {{"level", &kText}}};
const Shape kNtp{.kind = Kind::object,
                 .fields = {{"enabled", &kBool}, {"server", &kText}, {"server_port", &kInteger}, {"interval", &kText}}};
// The cache file's path is pointed into the daemon's directory (core_config).
const Shape kCacheFile{.kind = Kind::object,
                       .fields = {{"enabled", &kBool}, {"path", &kText}, {"store_fakeip", &kBool}}};
const Shape kClashApi{.kind = Kind::object, .fields = {{"external_controller", &kController}, {"secret", &kText}}};
const Shape kExperimental{.kind = Kind::object, .fields = {{"cache_file", &kCacheFile}, {"clash_api", &kClashApi}}};

const Fields kTypeAndTag = {{"type", &kText}, {"tag", &kText}};
// A type without an entry is refused at its "type" member, for instance as "unexpected
// dns.servers[0].type".
const Shape kDnsServer{.kind = Kind::typed,
                       .variants = {
                           {"group", kTypeAndTag + Fields{{"servers", &kTextList}}},
                           {"https", kTypeAndTag + Fields{{"server", &kText}, {"domain_resolver", &kText}}},
                           {"udp", kTypeAndTag + Fields{{"server", &kText}, {"domain_resolver", &kText}}},
                           {"tls", kTypeAndTag + Fields{{"server", &kText}, {"domain_resolver", &kText}}},
                           {"fakeip", kTypeAndTag + Fields{{"inet4_range", &kText}}},
                       }};
const Shape kDnsRule{.kind = Kind::object,
                     .fields = {{"rule_set", &kText},
                                {"domain", &kTextList},
                                {"domain_suffix", &kTextList},
                                {"domain_regex", &kTextList},
                                {"query_type", &kTextList},
                                {"server", &kText},
                                {"strategy", &kText},
                                {"action", &kText}}};
const Shape kDnsServers{.kind = Kind::list, .element = &kDnsServer};
const Shape kDnsRules{.kind = Kind::list, .element = &kDnsRule};
const Shape kDns{.kind = Kind::object,
                 .fields = {{"servers", &kDnsServers}, {"rules", &kDnsRules}, {"final", &kText}, {"strategy", &kText}}};

// Members belong to their type: "listen" is taken in a mixed inbound but refused in a tun one.
const Shape kInbound{.kind = Kind::typed,
                     .variants = {
                         {"tun", kTypeAndTag + Fields{{"address", &kTextList},
                                                      {"auto_route", &kBool},
                                                      {"mtu", &kInteger},
                                                      {"strict_route", &kBool},
                                                      {"stack", &kText},
                                                      {"sniff", &kBool},
                                                      {"sniff_override_destination", &kBool}}},
                         {"mixed", kTypeAndTag + Fields{{"listen", &kListenAddress}, {"listen_port", &kListenPort}}},
                     }};
const Shape kInbounds{.kind = Kind::list, .element = &kInbound};

const Shape kUtls{.kind = Kind::object, .fields = {{"enabled", &kBool}, {"fingerprint", &kText}}};
const Shape kReality{.kind = Kind::object,
                     .fields = {{"enabled", &kBool}, {"public_key", &kText}, {"short_id", &kText}}};
// Members that name certificate or key files are not listed, so a "certificate_path" here is
// refused like an unknown name.
const Shape kTls{.kind = Kind::object,
                 .fields = {{"enabled", &kBool},
                            {"server_name", &kText},
                            {"insecure", &kBool},
                            {"alpn", &kTextList},
                            {"utls", &kUtls},
                            {"reality", &kReality}}};
// "Host" is matched with its capital letter; "host" is refused, and so is any other header.
const Shape kHeaders{.kind = Kind::object, .fields = {{"Host", &kText}}};
const Shape kTransport{.kind = Kind::typed,
                       .variants = {
                           {"ws", {{"type", &kText}, {"path", &kText}, {"headers", &kHeaders}}},
                           {"grpc", {{"type", &kText}, {"service_name", &kText}}},
                           {"http", {{"type", &kText}, {"host", &kTextList}, {"path", &kText}}},
                       }};
const Shape kObfs{.kind = Kind::object, .fields = {{"type", &kText}, {"password", &kText}}};

// The three lists below build up the common part of the outbounds: kServer adds the address to
// type and tag, and kChained adds the login and the "detour" to kServer. A member added to kServer
// therefore reaches every outbound type built on either.
const Fields kServer = kTypeAndTag + Fields{{"server", &kText}, {"server_port", &kInteger}};
const Fields kGroup = kTypeAndTag + Fields{{"outbounds", &kTextList}, {"interrupt_exist_connections", &kBool}};
const Fields kChained = kServer + Fields{{"username", &kText}, {"password", &kText}, {"detour", &kText}};
// Each type lists its full set, with nothing taken over from other types: "detour" passes for
// socks and http only. "alter_id" is a scalar, so both 0 and "0" fit.
const Shape kOutbound{
    .kind = Kind::typed,
    .variants = {
        {"selector", kGroup},
        {"urltest", kGroup + Fields{{"url", &kText}, {"interval", &kText}, {"tolerance", &kInteger},
                                    {"idle_timeout", &kText}}},
        {"direct", kTypeAndTag},
        {"block", kTypeAndTag},
        {"socks", kChained + Fields{{"version", &kText}}},
        {"http", kChained},
        {"vmess", kServer + Fields{{"uuid", &kText}, {"alter_id", &kScalar}, {"security", &kText},
                                   {"domain_resolver", &kText}, {"tls", &kTls}, {"transport", &kTransport}}},
        {"vless", kServer + Fields{{"uuid", &kText}, {"domain_resolver", &kText}, {"packet_encoding", &kText},
                                   {"flow", &kText}, {"tls", &kTls}, {"transport", &kTransport}}},
        {"trojan", kServer + Fields{{"password", &kText}, {"domain_resolver", &kText}, {"tls", &kTls},
                                    {"transport", &kTransport}}},
        {"shadowsocks", kServer + Fields{{"method", &kText}, {"password", &kText}, {"domain_resolver", &kText},
                                         {"plugin", &kText}, {"plugin_opts", &kPluginOptions}}},
        {"hysteria2", kServer + Fields{{"server_ports", &kTextList}, {"password", &kText},
                                       {"domain_resolver", &kText}, {"obfs", &kObfs}, {"tls", &kTls}}},
        {"anytls", kServer + Fields{{"password", &kText}, {"domain_resolver", &kText}, {"tls", &kTls}}},
    }};
const Shape kOutbounds{.kind = Kind::list, .element = &kOutbound};

// Not selected by a type: "action" is free text here and does not limit which other members may
// stand beside it.
const Shape kRouteRule{.kind = Kind::object,
                       .fields = {{"action", &kText},
                                  {"protocol", &kText},
                                  {"inbound", &kTextList},
                                  {"ip_cidr", &kTextList},
                                  {"ip_is_private", &kBool},
                                  {"domain", &kTextList},
                                  {"domain_suffix", &kTextList},
                                  {"domain_keyword", &kTextList},
                                  {"process_name", &kTextList},
                                  {"package_name", &kTextList},
                                  {"clash_mode", &kText},
                                  {"rule_set", &kText},
                                  {"outbound", &kText},
                                  {"server", &kText}}};
// Local rule sets only; their files are copied into the daemon's directory (core_config).
const Shape kRuleSet{.kind = Kind::typed,
                     .variants = {{"local", kTypeAndTag + Fields{{"format", &kRuleSetFormat}, {"path", &kText}}}}};
const Shape kRouteRules{.kind = Kind::list, .element = &kRouteRule};
const Shape kRuleSets{.kind = Kind::list, .element = &kRuleSet};
const Shape kRoute{.kind = Kind::object,
                   .fields = {{"final", &kText},
                              {"auto_detect_interface", &kBool},
                              {"default_domain_resolver", &kText},
                              {"rules", &kRouteRules},
                              {"rule_set", &kRuleSets}}};

// The root of the tables. Members are allowed, not required, so an empty object passes, while a
// section not named here, such as "endpoints", is refused whole.
const Shape kDocument{.kind = Kind::object,
                      .fields = {{"log", &kLog},
                                 {"ntp", &kNtp},
                                 {"experimental", &kExperimental},
                                 {"dns", &kDns},
                                 {"inbounds", &kInbounds},
                                 {"outbounds", &kOutbounds},
                                 {"route", &kRoute}}};

// ---------------------------------------------------------------------------------
// The check

std::optional<std::string> check(const Json &value, const Shape &shape, const std::string &where);

// An integer the shape takes; one past the signed range is none it names.
bool takesInteger(const Json &value, const Shape &shape) {
    if (!shape.acceptsInteger) return true;
    // Read as a signed number, a value past INT64_MAX would wrap, 18446744073709551615 to -1, and
    // the check would judge a number the document does not hold. Shapes without a check function
    // have already returned and take such values.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return false;
    return shape.acceptsInteger(value.get<std::int64_t>());
}

// Every member one of `fields`, spelled exactly so: a name that differs from a known one
// only in letter case is no known name here.
std::optional<std::string> checkMembers(const Json &value, const Fields &fields, const std::string &where) {
    // Looks only at the members that are present; a missing one is not reported. The first member
    // that does not fit ends the walk.
    if (!value.is_object()) return unexpected(where);
    for (const auto &[name, member] : value.items()) {
        const std::string at = joined(where, name);
        const Field *field = nullptr;
        for (const Field &f : fields)
            if (f.name == name) field = &f;
        if (!field) return unexpected(at);
        if (auto error = check(member, *field->shape, at)) return error;
    }
    return std::nullopt;
}

// Returns the first misfit, or nothing. The recursion follows the tables, and since no shape there
// contains itself, its depth is bounded by them. Objects, lists and typed objects return from
// their own case; the simple kinds set `fits` and meet at the end.
std::optional<std::string> check(const Json &value, const Shape &shape, const std::string &where) {
    bool fits = false;
    switch (shape.kind) {
    case Kind::text:
        // get_ref throws on another kind of value, so is_string has to be asked first.
        fits = value.is_string() && (!shape.accepts || shape.accepts(value.get_ref<const std::string &>()));
        break;
    // nlohmann counts unsigned numbers as integers too, but not 1.0, which it stores as a float.
    case Kind::integer: fits = value.is_number_integer() && takesInteger(value, shape); break;
    case Kind::boolean: fits = value.is_boolean(); break;
    case Kind::scalar: fits = value.is_string() || value.is_number() || value.is_boolean(); break;
    case Kind::textList:
        fits = value.is_array();
        // Names the element and not just the list, for instance "dns.rules[0].domain[2]". An empty
        // list fits.
        for (size_t i = 0; fits && i < value.size(); ++i)
            if (!value[i].is_string()) return unexpected(where + "[" + std::to_string(i) + "]");
        break;
    case Kind::object: return checkMembers(value, shape.fields, where);
    case Kind::list:
        if (!value.is_array()) return unexpected(where);
        for (size_t i = 0; i < value.size(); ++i)
            if (auto error = check(value[i], *shape.element, where + "[" + std::to_string(i) + "]")) return error;
        return std::nullopt;
    case Kind::typed: {
        if (!value.is_object()) return unexpected(where);
        const auto type = value.find("type");
        // The type must be known to be text before it is compared with the variants; a missing one
        // is reported at the same place as an unlisted one.
        if (type == value.end() || !type->is_string()) return unexpected(joined(where, "type"));
        for (const Variant &variant : shape.variants)
            if (variant.type == type->get_ref<const std::string &>()) return checkMembers(value, variant.fields, where);
        return unexpected(joined(where, "type"));
    }
    }
    if (!fits) return unexpected(where);
    return std::nullopt;
}

} // namespace

std::optional<std::string> parseConfigText(std::string_view text, ConfigJson &out) {
    const std::string notJson = "config refused: not JSON, or nested too deeply";
    if (!platform::jsonDepthWithin(text)) return notJson;
    DuplicateFinder finder;
    // This pass builds no document. It reads the same text as the real parse below, so a repeated
    // name is found before nlohmann can merge it away.
    if (!Json::sax_parse(text.begin(), text.end(), &finder)) {
        if (finder.duplicate) return unexpected(*finder.duplicate);
        return notJson;
    }
    auto parsed = platform::parseJson<Json>(text);
    if (!parsed) return notJson;
    // An array or a bare value is valid JSON and gets this far. `out` is assigned only after this
    // test, so a refused text leaves it unchanged.
    if (!parsed->is_object()) return std::string("config refused: not a JSON object");
    out = std::move(*parsed);
    return std::nullopt;
}

// The walk starts with an empty place. A root that is no object would be reported without a name,
// but parseConfigText already refuses that with its own text.
std::optional<std::string> checkConfigShape(const ConfigJson &doc) { return check(doc, kDocument, ""); }

} // namespace rw

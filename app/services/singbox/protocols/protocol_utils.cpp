/*
 * Turns share links into node records, and the members of panel records back into share links.
 * Reading goes from readLink through splitUri and parseHostPort, which cut the text while it is
 * still escaped, to the percent decoding of each piece; a protocol's parser then takes the query
 * values and hands the rest to linkNode. Writing goes the other way: the helpers that read
 * settings fill a QueryMap, and buildLink escapes it together with the credential, host and name.
 * Malformed input is reported as nullopt instead of an exception. The backend override is the one
 * changeable value kept between calls.
 */
#include "services/singbox/protocols/protocol_utils.h"

#include "config.h"
#include "services/singbox/utf8_text.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

using nlohmann::json;

namespace {

// Two levels of optional tell three cases apart: outer empty means no override, outer set with
// inner empty stands for a missing key, and both set gives the overriding text.
std::optional<std::optional<QString>> &backendOverride() {
    static std::optional<std::optional<QString>> value;
    return value;
}

// firstOf returns a reference, so its "nothing found" answer must be an object that outlives the
// call.
const json &nullJson() {
    static const json n;
    return n;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes the UTF-8 bytes and not the characters, so "é" becomes "%C3%A9". ASCII letters and
// digits stay, as do the characters in `keep`; everything else is escaped, apart from a space when
// `spaceAsPlus` is set.
QString percentEncode(const QString &text, const char *keep, bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    // The worst case is three output characters for each byte.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed,
        // and would index outside `hex`.
        const auto c = static_cast<unsigned char>(ch);
        // strchr also finds the terminator of `keep`, so a zero byte needs its own test to be
        // written as "%00".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::strchr(keep, c) != nullptr)) {
            out.append(char(c));
        } else if (c == ' ' && spaceAsPlus) {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

bool validIpv6(std::string_view s) {
    if (s.empty() || s.find(':') == std::string_view::npos) return false;
    for (const char c : s)
        if (!(hexValue(c) >= 0 || c == ':' || c == '.')) return false;
    return true;
}

// An empty name passes here, and readLink refuses an empty host itself. Bytes above 0x7F pass too,
// so a host name in unescaped UTF-8 is accepted.
bool validRegName(std::string_view s) {
    for (const char ch : s) {
        // As a signed char, a UTF-8 byte could be negative and would fail the control character
        // test below.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
        switch (c) {
        case '<': case '>': case '"': case '{': case '}': case '|': case '\\': case '^': case '`':
        case '[': case ']': case '/': case '?': case '#': case '@':
            return false;
        default:
            break;
        }
    }
    return true;
}

// The value of a Base64 character of either alphabet, or -1.
constexpr auto kBase64Values = [] {
    std::array<signed char, 256> t{};
    // 0 is the value of "A", so unused entries need a different mark. "=" keeps -1 as well, which
    // makes padding in the middle of a text an error.
    for (auto &v : t) v = -1;
    for (int i = 0; i < 26; ++i) t[size_t('A' + i)] = char(i), t[size_t('a' + i)] = char(26 + i);
    for (int i = 0; i < 10; ++i) t[size_t('0' + i)] = char(52 + i);
    // Both alphabets share one table, so a text that mixes them decodes too.
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}();

int base64Value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

std::string_view view(const std::string &s) { return s; }

} // namespace

// ---------------------------------------------------------------------------
// QueryMap

void QueryMap::set(const QString &key, json value) {
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    // New keys go to the end, so the order of the set calls is the order of the parameters in the
    // link.
    m_entries.emplace_back(key, std::move(value));
}

bool QueryMap::contains(const QString &key) const {
    for (const auto &entry : m_entries)
        if (entry.first == key) return true;
    return false;
}

// ---------------------------------------------------------------------------
// LinkQuery

void LinkQuery::reserve(size_t count) { m_items.reserve(count); }

void LinkQuery::set(std::string key, std::string value) {
    // A linear search is enough for the few parameters of a link and keeps them in the order of
    // their first appearance.
    for (auto &item : m_items) {
        if (item.first == key) {
            item.second = std::move(value);
            return;
        }
    }
    m_items.emplace_back(std::move(key), std::move(value));
}

const std::string *LinkQuery::find(std::string_view key) const {
    for (const auto &item : m_items)
        if (item.first == key) return &item.second;
    return nullptr;
}

std::string *LinkQuery::find(std::string_view key) {
    // Casting const away is allowed because this overload runs on an object that is not const.
    return const_cast<std::string *>(std::as_const(*this).find(key));
}

// ---------------------------------------------------------------------------
// Reading

std::optional<std::string> ProtoUtils::decodeBase64FlexUtf8(std::string_view input) {
    const std::string_view s = utf8::trimmed(input);
    // Either alphabet ("-" and "_" read as "+" and "/"), "=" only at the end, at most two
    // of them after padding the length to a multiple of 4.
    size_t pad = 0;
    while (pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
    const size_t body = s.size() - pad;
    const size_t padded = (s.size() + 3) / 4 * 4;
    // Counts the "=" present plus those needed to fill the last group. "QQ" (0 + 2) and "QQ=" (1 +
    // 1) pass; "Q" (0 + 3) and "QUJD=" (1 + 3) fail. Passing also means that the body never leaves
    // a single character over, so the tail below has 0, 2 or 3.
    if (pad + (padded - s.size()) > 2) return std::nullopt;

    // Three bytes for each full group and up to two for the tail; the resize at the end cuts what
    // was not used.
    std::string out(body / 4 * 3 + 2, '\0');
    char *o = out.data();
    const auto *in = reinterpret_cast<const unsigned char *>(s.data());
    size_t i = 0;
    for (; i + 4 <= body; i += 4) {
        const int a = base64Value(char(in[i])), b = base64Value(char(in[i + 1]));
        const int c = base64Value(char(in[i + 2])), d = base64Value(char(in[i + 3]));
        // -1 has the sign bit set, so one bad character makes the combined value negative and a
        // single test covers all four.
        if ((a | b | c | d) < 0) return std::nullopt;
        // Four 6-bit values make 24 bits, which is three bytes: "QUJD" gives 16, 20, 9, 3 and so
        // 0x414243, "ABC".
        const std::uint32_t bits = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
        o[0] = char(bits >> 16);
        o[1] = char(bits >> 8);
        o[2] = char(bits);
        o += 3;
    }
    std::uint32_t bits = 0;
    int count = 0;
    for (; i < body; ++i) {
        const int v = base64Value(char(in[i]));
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | std::uint32_t(v);
        ++count;
    }
    // Three characters hold 18 bits, of which the top 16 are two bytes; two hold 12 bits, of which
    // the top 8 are one byte. "QQ" gives 16 * 64 + 16 = 1040, and 1040 >> 4 is 65, "A". The
    // leftover low bits are dropped.
    if (count == 3) {
        *o++ = char(bits >> 10);
        *o++ = char(bits >> 2);
    } else if (count == 2) {
        *o++ = char(bits >> 4);
    }
    out.resize(size_t(o - out.data()));
    // Text that happens to be well-formed Base64 but decodes to binary data is refused here.
    if (!utf8::isValid(out)) return std::nullopt;
    return out;
}

std::optional<QString> ProtoUtils::decodeBase64Flex(const QString &input) {
    // The temporary string lives until the end of this statement, which is long enough because the
    // decoded result owns its own text.
    const auto decoded = decodeBase64FlexUtf8(view(input.toStdString()));
    if (!decoded) return std::nullopt;
    return qstr(*decoded);
}

std::optional<std::string> ProtoUtils::percentDecode(std::string_view text, bool plusAsSpace) {
    // With nothing to decode the text is copied as it is, so the UTF-8 check at the end applies to
    // texts that went through the loop.
    if (text.find('%') == std::string_view::npos && !(plusAsSpace && text.find('+') != std::string_view::npos))
        return std::string(text);
    std::string out;
    const size_t escapes = size_t(std::count(text.begin(), text.end(), '%'));
    // Each valid escape shrinks three characters to one. The min keeps the unsigned subtraction
    // from wrapping on malformed text: "%%%" has size 3 but 2 * 3 = 6 to subtract.
    out.reserve(text.size() - std::min(text.size(), 2 * escapes));
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" at the end passes (2 < 3), "%4" does not
            // (2 >= 2).
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += char(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    // Checked on the whole result, because one character may be spread over several escapes, as in
    // "%C3%A9".
    if (!utf8::isValid(out)) return std::nullopt;
    return out;
}

std::string ProtoUtils::decodeUserInfoUtf8(std::string_view text) {
    // All or nothing: a password such as "50%off" has no valid escape and is kept as written, and
    // one bad escape also leaves the good ones in the same text undecoded.
    auto decoded = percentDecode(text, false);
    return decoded ? std::move(*decoded) : std::string(text);
}

QString ProtoUtils::decodeUserInfo(const QString &text) { return qstr(decodeUserInfoUtf8(view(text.toStdString()))); }

std::optional<std::pair<std::string, int>> ProtoUtils::parseHostPort(std::string_view authority) {
    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]" the closing bracket is at 4, so three characters are taken: "::1".
        host = authority.substr(1, close - 1);
        if (!validIpv6(host)) return std::nullopt;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            // After the bracket there may be a port or nothing at all, so "[::1]443" is refused.
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        const size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
            hasPort = true;
            if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 without brackets
        } else {
            host = authority;
        }
        if (!validRegName(host)) return std::nullopt;
    }
    int port = 0;
    // "host:" with nothing after the colon gives port 0, the same as no port at all.
    if (hasPort && !portText.empty()) {
        // Five digits at most, leading zeros included, keep the sum far below the limit of int;
        // the range is tested after the loop.
        if (portText.size() > 5) return std::nullopt;
        for (const char c : portText) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return std::nullopt;
    }
    return std::make_pair(utf8::toLower(host), port);
}

std::optional<ShareUri> ProtoUtils::splitUri(std::string_view link) {
    const size_t schemeEnd = link.find("://");
    // An empty scheme is refused, but which scheme it is does not matter here; a caller that cares
    // must compare it.
    if (schemeEnd == 0 || schemeEnd == std::string_view::npos) return std::nullopt;
    std::string_view rest = link.substr(schemeEnd + 3);
    ShareUri uri;
    // The order of the cuts matters. The fragment goes first, since it may contain "?", "/" and
    // "@", and the query goes before the path and user information for the same reason.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        uri.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        uri.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) rest = rest.substr(0, slash);  // the path is not read
    // The last "@" separates the host, so an unescaped one in a password stays there: "a@b@host"
    // gives "a@b" and "host".
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        uri.userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    auto hostPort = parseHostPort(rest);
    if (!hostPort) return std::nullopt;
    uri.host = std::move(hostPort->first);
    uri.port = hostPort->second;
    return uri;
}

std::optional<LinkQuery> ProtoUtils::parseQuery(std::string_view query) {
    LinkQuery out;
    out.reserve(size_t(std::count(query.begin(), query.end(), '&')) + 1);
    while (!query.empty()) {
        // Items are split before they are decoded, so an escaped "&" or "=" stays part of its
        // value: "a=1%262" gives "1&2". The first "=" ends the key, so "a=b=c" gives "b=c".
        const size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == 0) continue;
        // When there is no "=", eq is npos and the whole item is the key. "+" means a space in a
        // query, unlike in user information and the fragment.
        auto key = percentDecode(item.substr(0, eq), true);
        if (!key) return std::nullopt;
        if (eq == std::string_view::npos) {
            out.set(std::move(*key), std::string());
            continue;
        }
        auto value = percentDecode(item.substr(eq + 1), true);
        if (!value) return std::nullopt;
        out.set(std::move(*key), std::move(*value));
    }
    return out;
}

std::optional<LinkParts> ProtoUtils::readLink(std::string_view link, int defaultPort) {
    auto uri = splitUri(link);
    if (!uri || uri->host.empty()) return std::nullopt;
    LinkParts parts;
    parts.address = std::move(uri->host);
    // Port 0 stands for "none given", so an explicit ":0" also gets the default.
    parts.port = uri->port != 0 ? uri->port : defaultPort;
    // A bad escape in the credential is tolerated and leaves it as written, while one in the name
    // or the query below rejects the whole link.
    parts.credential = decodeUserInfoUtf8(uri->userInfo);
    if (parts.credential.empty()) return std::nullopt;
    auto name = percentDecode(uri->fragment, false);
    if (!name) return std::nullopt;
    parts.name = std::move(*name);
    auto query = parseQuery(uri->query);
    if (!query) return std::nullopt;
    parts.query = std::move(*query);
    return parts;
}

NodeRecord ProtoUtils::takeQueryValue(LinkQuery &query, const char *key) {
    std::string *value = query.find(key);
    if (!value) return nullptr;
    // The key stays in the query with a moved-from text, so any other look at the same key, such
    // as queryIsTrue, must come before this call.
    return std::move(*value);
}

NodeRecord ProtoUtils::takeQueryValueOr(LinkQuery &query, const char *key, const char *fallback) {
    std::string *value = query.find(key);
    // The fallback replaces a missing key, not an empty value: "key=" gives "".
    if (!value) return fallback;
    return std::move(*value);
}

bool ProtoUtils::queryIsTrue(const LinkQuery &query, const char *key) {
    const std::string *value = query.find(key);
    return value && (*value == "1" || *value == "true");
}

NodeRecord ProtoUtils::linkNode(const char *protocol, LinkParts &&parts, NodeRecord raw, std::optional<std::string> uuid) {
    // The credential and the query of `parts` are not read here; the caller must already have put
    // what it needs of them into `raw` and `uuid`.
    return node(protocol, std::move(parts.name), std::move(parts.address), parts.port, std::move(raw), std::move(uuid));
}

NodeRecord ProtoUtils::node(const char *protocol, std::string name, std::string address, qint64 port, NodeRecord raw,
                            std::optional<std::string> uuid) {
    MapMembers members(7);  // one spare for a panel server's "rate"
    // The members are added in ascending key order, so a new one belongs in its alphabetical
    // place.
    members.add("address", std::move(address)).add("name", std::move(name)).add("port", port);
    members.add("protocol", protocol).add("rawConfig", std::move(raw));
    // Without a value the key is left out altogether instead of being stored as null.
    if (uuid) members.add("uuid", std::move(*uuid));
    return members.take();
}

std::optional<NodeRecord> ProtoUtils::parseText(const QString &link,
                                                std::optional<NodeRecord> (*parser)(std::string_view)) {
    // The parser sees a view of a temporary that ends with this statement, so the record it
    // returns must own its texts and keep no views.
    return parser(view(link.toStdString()));
}

QString ProtoUtils::redactLink(const QString &link) {
    const qsizetype i = link.indexOf(QLatin1String("://"));
    // Without "://" there is no part known to be harmless, so nothing of the text is kept.
    if (i < 0) return QStringLiteral("***");
    return link.left(i + 3) + QStringLiteral("***");
}

// ---------------------------------------------------------------------------
// JSON reads

const json &ProtoUtils::firstOf(const json &map, std::initializer_list<const char *> keys) {
    // An empty text counts as present and ends the search; null and missing keys are passed over.
    // The result refers into `map` and must not outlive it.
    for (const char *k : keys) {
        const json &v = field(map, k);
        if (!v.is_null()) return v;
    }
    return nullJson();
}

QString ProtoUtils::textOrNull(const json &value) {
    if (value.is_null()) return QStringLiteral("null");
    return text(value);
}

QString ProtoUtils::joinHosts(const json &value) {
    if (!value.is_array()) return text(value);
    QStringList parts;
    for (const json &v : value) parts.append(text(v));
    return parts.join(QLatin1Char(','));
}

std::optional<qint64> ProtoUtils::parseInt(std::string_view t) {
    const std::string_view s = utf8::trimmed(t);
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '+' || negative) i = 1;
    // Up to 18 digits fit in 64 bits, so the loop cannot overflow. Leading zeros count towards the
    // 18, and a sign alone is refused.
    if (i == s.size() || s.size() - i > 18) return std::nullopt;
    qint64 value = 0;
    for (size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9') return std::nullopt;
        value = value * 10 + (s[j] - '0');
    }
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// Writing

QString ProtoUtils::componentEncode(const QString &t) { return percentEncode(t, "-_.!~*'()", false); }

// A literal "+" becomes "%2B", so parseQuery can tell it from a space: "a b+c" is written as
// "a+b%2Bc".
QString ProtoUtils::queryEncode(const QString &t) { return percentEncode(t, "-._~", true); }

QString ProtoUtils::base64UrlNoPad(const QString &t) {
    return QString::fromLatin1(t.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Null and empty values are dropped here, which lets the settings helpers store "" without testing
// whether a parameter is worth writing.
QString ProtoUtils::buildQuery(const QueryMap &map) {
    QString out;
    for (const auto &[key, value] : map.entries()) {
        if (value.is_null()) continue;
        const QString v = text(value);
        if (v.isEmpty()) continue;
        // Tests the output and not the position, so skipped entries leave no stray "&".
        if (!out.isEmpty()) out += QLatin1Char('&');
        out += queryEncode(key) + QLatin1Char('=') + queryEncode(v);
    }
    return out;
}

QString ProtoUtils::formatHost(const QString &host) {
    // More than one colon marks a bare IPv6 address: "::1" becomes "[::1]", while a host already
    // in brackets is left alone.
    if (!host.isEmpty() && !host.startsWith(QLatin1Char('[')) && host.count(QLatin1Char(':')) > 1)
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

std::optional<json> ProtoUtils::nestedMap(const json &record, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        const json &v = field(record, k);
        // A value that is not a map does not end the search, so the second spelling of a key can
        // still supply it. The result is a copy.
        if (v.is_object()) return v;
    }
    return std::nullopt;
}

// Translates the transport settings by network name; a network not named below adds nothing.
// Because set replaces, an empty value stored here also removes from the link what the query held
// under that key before.
void ProtoUtils::configureNetworkSettings(const json &record, QueryMap &query) {
    const QString network = text(field(record, "network"));
    // An empty map stands in for missing settings, so the reads below find null and take their
    // defaults.
    const json settings = nestedMap(record, {"network_settings", "networkSettings"}).value_or(json::object());
    const auto orEmpty = [&](const char *key) -> json {
        const json &v = field(settings, key);
        return v.is_null() ? json("") : v;
    };
    if (network == QLatin1String("tcp")) {
        const json &header = field(settings, "header");
        if (header.is_object() && field(header, "type") == "http") {
            query.set(QStringLiteral("headerType"), "http");
            const json &request = field(header, "request");
            if (request.is_object()) {
                const json &headers = field(request, "headers");
                if (headers.is_object()) {
                    const json &hosts = field(headers, "Host");
                    // A link has room for one host and one path, so the first entry of each list
                    // is used.
                    query.set(QStringLiteral("host"), hosts.is_array() && !hosts.empty() ? hosts[0] : json(""));
                }
                const json &paths = field(request, "path");
                query.set(QStringLiteral("path"), paths.is_array() && !paths.empty() ? paths[0] : json(""));
            }
        }
    } else if (network == QLatin1String("ws")) {
        query.set(QStringLiteral("path"), orEmpty("path"));
        const json &headers = field(settings, "headers");
        if (headers.is_object()) {
            const json &host = field(headers, "Host");
            query.set(QStringLiteral("host"), host.is_null() ? json("") : host);
        }
    } else if (network == QLatin1String("grpc")) {
        query.set(QStringLiteral("serviceName"), orEmpty("serviceName"));
    } else if (network == QLatin1String("kcp")) {
        const json &header = field(settings, "header");
        if (header.is_object()) {
            const json &type = field(header, "type");
            // The default applies when the header map has no type; without a header map no
            // "headerType" is set at all.
            query.set(QStringLiteral("headerType"), type.is_null() ? json("none") : type);
        }
        if (present(settings, "seed")) query.set(QStringLiteral("seed"), field(settings, "seed"));
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        query.set(QStringLiteral("path"), orEmpty("path"));
        query.set(QStringLiteral("host"), orEmpty("host"));
        if (network == QLatin1String("xhttp")) {
            const json &mode = field(settings, "mode");
            query.set(QStringLiteral("mode"), mode.is_null() ? json("auto") : mode);
            // The nested settings travel as JSON text inside one parameter, which buildQuery then
            // escapes.
            if (present(settings, "extra")) query.set(QStringLiteral("extra"), field(settings, "extra").dump());
        }
    }
}

QString ProtoUtils::buildUriString(const QString &id, const json &record, const QueryMap &query) {
    return buildLink("vless", id, record, query);
}

QString ProtoUtils::buildLink(const char *scheme, const QString &credential, const json &record, const QueryMap &query,
                              const char *separator) {
    // The credential and name use "%20" for a space because readLink leaves "+" alone in those
    // parts: "A B" ends the link as "#A%20B". The separator and "#" are written even when nothing
    // follows them.
    return QString::fromLatin1(scheme) + QStringLiteral("://") + componentEncode(credential) + QLatin1Char('@') +
           formatHost(text(field(record, "host"))) + QLatin1Char(':') + text(field(record, "port")) +
           QLatin1String(separator) + buildQuery(query) + QLatin1Char('#') + componentEncode(text(field(record, "name")));
}

json ProtoUtils::tlsSettings(const json &record) {
    return nestedMap(record, {"tls_settings", "tlsSettings"}).value_or(json::object());
}

json ProtoUtils::fieldOr(const json &map, const char *key, const json &fallbackMap, const char *fallbackKey) {
    const json &value = field(map, key);
    // Null alone triggers the fallback; an empty text or false in `map` is kept.
    return value.is_null() ? field(fallbackMap, fallbackKey) : value;
}

void ProtoUtils::addWsPathAndHost(const json &settings, QueryMap &query) {
    // Unlike the "ws" case of configureNetworkSettings, missing values are not set, so what the
    // query already holds stays.
    if (present(settings, "path")) query.set(QStringLiteral("path"), field(settings, "path"));
    const json &headers = field(settings, "headers");
    if (headers.is_object() && present(headers, "Host")) query.set(QStringLiteral("host"), field(headers, "Host"));
}

void ProtoUtils::addXhttpExtras(const json &settings, QueryMap &query) {
    query.set(QStringLiteral("mode"), present(settings, "mode") ? field(settings, "mode") : json("auto"));
    const json &extra = field(settings, "extra");
    // An empty map, or a value that is no map, adds no parameter.
    if (extra.is_object() && !extra.empty()) query.set(QStringLiteral("extra"), extra.dump());
}

void ProtoUtils::addEch(const json &tls, QueryMap &query) {
    const json &ech = field(tls, "ech");
    if (ech.is_null() || text(ech).isEmpty()) return;
    const QString mode = text(ech);
    if (mode == QLatin1String("cloudflare")) {
        // The "+" belongs to the value itself; buildQuery escapes it, so it is not read back as a
        // space.
        query.set(QStringLiteral("ech"), "cloudflare-ech.com+https://1.1.1.1/dns-query");
    } else if (mode == QLatin1String("custom")) {
        const json &cfg = field(tls, "ech_config");
        if (cfg.is_null()) return;
        // A list supplies its first entry, and an empty one gives "", which buildQuery leaves out.
        // Modes other than the two tested here add nothing.
        if (cfg.is_array()) query.set(QStringLiteral("ech"), cfg.empty() ? json("") : cfg[0]);
        else query.set(QStringLiteral("ech"), cfg);
    }
}

// ---------------------------------------------------------------------------
// Backend

bool ProtoUtils::isXboardBackend() {
    // The override is asked first, and when it stands for a missing key the configuration is not
    // consulted. The comparison is case-sensitive, and no value means false.
    const std::optional<QString> value = backendOverride() ? *backendOverride() : config(QStringLiteral("backend_type"));
    return value && *value == QLatin1String("XBoard");
}

// Assigning sets the outer optional even when `value` is empty, so nullopt is an override in its
// own right and not the same as a reset.
void ProtoUtils::setBackendTypeForTesting(std::optional<QString> value) { backendOverride() = std::move(value); }

// Empties the outer optional, so the next call reads the configuration again.
void ProtoUtils::resetBackendTypeForTesting() { backendOverride().reset(); }

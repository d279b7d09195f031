/*
 * Turns VMess share links into node records, writes a node as a core outbound, and builds share
 * links from panel server records. A link's Base64 is decoded to JSON, which FlatObjectReader
 * tries first. When it gives nothing, the general parser reads the text, and its values enter the
 * same Members list, so one piece of lookup code serves both. Members only view the decoded text
 * or point into the general record, so both must outlive them. In the other direction, buildUri
 * picks one of two record layouts, and both end in encodeLink.
 */
#include "services/singbox/protocols/vmess.h"

#include "platform/json_parse.h"
#include "services/singbox/protocols/xboard_helpers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using nlohmann::json;
using nlohmann::ordered_json;
using P = ProtoUtils;
using namespace std::string_view_literals;

namespace {

// "vmess://" + standard Base64 of the object's compact JSON text.
QString encodeLink(const ordered_json &object) {
    const std::string text = object.dump();
    return QStringLiteral("vmess://") +
           QString::fromLatin1(QByteArray(text.data(), qsizetype(text.size())).toBase64());
}

// The two JSON types differ, so the value crosses over as text. Its type is kept, a number staying
// a number, and keys inside a nested map keep the order json dumps them in.
ordered_json asOrdered(const json &v) { return ordered_json::parse(v.dump()); }

// A number counts as on when it is not zero, so 2 is on, while any value that is neither boolean
// nor number must read exactly "1".
bool tlsOn(const json &v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return P::text(v) == QLatin1String("1");
}

// One member of a share object. The flat reader leaves values as the text they were
// written in (a text's body between its quotes, a whole number, a literal) and makes a
// record value only of those the node keeps; the general parser's values are kept as
// it made them.
struct Member {
    // For the first four kinds raw holds the source text and parsed is null; for the last one raw
    // is empty and parsed is set. escapedText still has its backslashes in raw.
    enum class Kind { text, escapedText, integer, literal, parsed };
    std::string_view key;
    Kind kind = Kind::literal;
    std::string_view raw;
    // Not owned: it points at a value inside the general parser's record, and takeValue empties
    // that value.
    NodeRecord *parsed = nullptr;
};

// The body of a JSON text checked by FlatObjectReader, escapes read.
void unescapeInto(std::string_view body, std::string &out) {
    // Digits sort below letters in ASCII, so one comparison tells them apart, and | 0x20 makes a
    // letter lower case. "00E9" gives 14 * 16 + 9 = 0xE9. The digits are not checked here.
    const auto hex4 = [&](size_t at) {
        char32_t c = 0;
        for (size_t k = at; k < at + 4; ++k) {
            const char h = body[k];
            c = c * 16 + char32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        return c;
    };
    out.reserve(body.size());
    // Start of the plain stretch not copied yet. Stretches are appended whole when an escape or
    // the end is reached, not byte by byte.
    size_t run = 0;
    size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '\\') {
            ++i;
            continue;
        }
        out.append(body.substr(run, i - run));
        // Reading one past the backslash stays in range because readString accepts no body that
        // ends in the middle of an escape.
        const char escape = body[i + 1];
        i += 2;
        switch (escape) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            char32_t c = hex4(i);
            i += 4;
            if (c >= 0xD800 && c <= 0xDBFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (hex4(i + 2) - 0xDC00);
                i += 6;
            }
            // UTF-8 in one to four bytes, by the size of the code point. 0xE9 takes two: 0xC0 | 3
            // = 0xC3, then 0x80 | 0x29 = 0xA9.
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
            break;
        }
        default: out += escape; break;  // '"', '\\' and '/'
        }
        run = i;
    }
    out.append(body.substr(run));
}

// A text member's value, escapes read.
std::string stringOf(const Member &m) {
    // Call it for the two text kinds only: any other kind would have its raw text read as if it
    // were a text body.
    if (m.kind == Member::Kind::text) return std::string(m.raw);
    std::string text;
    unescapeInto(m.raw, text);
    return text;
}

// A member's value as the general parser would have made it. A parsed value is moved out.
NodeRecord takeValue(Member &m) {
    // Moving a parsed value out leaves null in the record, so such a member can be taken once.
    // Code that needs the value again has to read it with textOf first.
    switch (m.kind) {
    case Member::Kind::text:
    case Member::Kind::escapedText: return stringOf(m);
    case Member::Kind::integer: {
        // Negative whole numbers signed, others unsigned, as the general parser stores them.
        const bool negative = m.raw.front() == '-';
        // Cannot overflow, since readInteger lets at most 18 digits through. For "-12" the loop
        // starts after the sign, goes 1, 12, and the result is -12.
        std::uint64_t magnitude = 0;
        for (size_t k = negative ? 1 : 0; k < m.raw.size(); ++k) magnitude = magnitude * 10 + std::uint64_t(m.raw[k] - '0');
        if (negative) return -std::int64_t(magnitude);
        return magnitude;
    }
    case Member::Kind::literal: return m.raw == "true" ? NodeRecord(true) : m.raw == "false" ? NodeRecord(false) : NodeRecord();
    case Member::Kind::parsed: return std::move(*m.parsed);
    }
    return nullptr;
}

// A whole number's value (what get<qint64> gives), else nothing.
std::optional<qint64> integerOf(const Member &m) {
    // A parsed fraction such as 443.0 is not an integer to the parser and gives nothing, which
    // leaves the caller to go through its text.
    if (m.kind == Member::Kind::parsed) {
        if (!m.parsed->is_number_integer()) return std::nullopt;
        return m.parsed->get<qint64>();
    }
    if (m.kind != Member::Kind::integer) return std::nullopt;
    // takeValue wants a member it may change. Copying one copies only views, and an integer member
    // has no record value that could be moved away.
    Member copy = m;
    return takeValue(copy).get<qint64>();
}

// The quoted text "null" is a text member and does not count as null.
bool isNull(const Member &m) {
    if (m.kind == Member::Kind::parsed) return m.parsed->is_null();
    return m.kind == Member::Kind::literal && m.raw == "null";
}

// A member's value's text (utf8Text), the member left as it is.
std::string textOf(const Member &m) {
    switch (m.kind) {
    case Member::Kind::text:
    case Member::Kind::escapedText: return stringOf(m);
    case Member::Kind::parsed: return P::utf8Text(*m.parsed);
    default: {
        // Only integers and literals get here, so taking from the copy cannot empty a value that
        // the original still points at.
        Member copy = m;
        return P::utf8Text(takeValue(copy));
    }
    }
}

// The members of a share object in a flat list; a repeated key keeps its last value.
class Members {
public:
    // The expected count only reserves room; more members may be added.
    explicit Members(size_t expected) { m_items.reserve(expected); }
    void add(Member m) { m_items.push_back(m); }
    // Searching from the back is what makes the last of repeated keys win: {"ps":"a","ps":"b"}
    // gives "b". The pointer leads into the vector, so a later add can leave it dangling.
    Member *find(std::string_view key) {
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if (it->key == key) return &*it;
        return nullptr;
    }
    // The first of the keys present with a value other than null, else nullptr.
    Member *firstPresent(std::initializer_list<std::string_view> keys) {
        // The order of the keys asked for decides, not their order in the text. With "add" null
        // and "host" set, asking for add, host gives host. An empty text counts as present.
        for (const std::string_view key : keys)
            if (Member *m = find(key); m && !isNull(*m)) return m;
        return nullptr;
    }

private:
    std::vector<Member> m_items;
};

// The common VMess share JSON: one flat object of texts, whole numbers, booleans and
// nulls. This reads that form directly (the general parser is several times slower on
// it); for anything else, nesting, fractions or a key with escapes included, it gives
// nothing and the general parser decides. The text is valid UTF-8 already and must
// outlive the members.
class FlatObjectReader {
public:
    explicit FlatObjectReader(std::string_view text) : m_s(text) {}

    // One pass from the first byte to the last. A failure leaves m_i where it stopped, so a reader
    // is good for a single read.
    std::optional<Members> read() {
        Members object(20);
        skipBlanks();
        if (!take('{')) return std::nullopt;
        skipBlanks();
        if (!take('}')) {
            for (;;) {
                Member member;
                bool escaped = false;
                // Keys are compared byte for byte in Members::find, so an escaped spelling of "ps"
                // would go unfound. Such an object is left to the general parser.
                if (!readString(member.key, escaped) || escaped) return std::nullopt;
                skipBlanks();
                if (!take(':')) return std::nullopt;
                skipBlanks();
                if (!readValue(member)) return std::nullopt;
                object.add(member);
                skipBlanks();
                // The loop goes straight back to reading a key, so a comma before the closing
                // brace fails there.
                if (take(',')) {
                    skipBlanks();
                    continue;
                }
                if (take('}')) break;
                return std::nullopt;
            }
        }
        skipBlanks();
        // Anything but blanks after the closing brace rejects the whole text.
        if (m_i != m_s.size()) return std::nullopt;
        return object;
    }

private:
    // The end of the text reads as '\0', which matches nothing the reader looks for, so callers
    // need no end check of their own.
    char peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++m_i;
        return true;
    }
    void skipBlanks() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    // substr shortens itself at the end of the text, so a cut-off word compares unequal instead of
    // reading past it.
    bool takeWord(std::string_view word) {
        if (m_s.substr(m_i, word.size()) != word) return false;
        m_i += word.size();
        return true;
    }

    // An opening brace or bracket matches no branch and fails at the words, which is how nested
    // values reach the general parser. In "truex" the word is taken, and read() then fails on the
    // x.
    bool readValue(Member &member) {
        const char c = peek();
        if (c == '"') {
            bool escaped = false;
            if (!readString(member.raw, escaped)) return false;
            member.kind = escaped ? Member::Kind::escapedText : Member::Kind::text;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return readInteger(member);
        const size_t start = m_i;
        if (!takeWord("true") && !takeWord("false") && !takeWord("null")) return false;
        member.kind = Member::Kind::literal;
        member.raw = m_s.substr(start, m_i - start);
        return true;
    }

    // A whole number of at most 18 digits. Fractions, exponents and longer numbers are
    // left to the general parser.
    bool readInteger(Member &member) {
        // begin includes the sign and start does not, so the digit count and the leading-zero test
        // ignore it while raw keeps it.
        const size_t begin = m_i;
        take('-');
        const size_t start = m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
        const size_t digits = m_i - start;
        // 18 digits stay below 10^18 and so fit a signed 64-bit number. "0" passes, "007" does
        // not, as JSON allows no leading zeros.
        if (digits == 0 || digits > 18 || (digits > 1 && m_s[start] == '0')) return false;
        const char next = peek();
        if (next == '.' || next == 'e' || next == 'E') return false;
        member.kind = Member::Kind::integer;
        member.raw = m_s.substr(begin, m_i - begin);
        return true;
    }

    // Moves on only when all four digits are good. Unlike hex4 it checks both the length and each
    // digit.
    std::optional<char32_t> readHex4() {
        if (m_i + 4 > m_s.size()) return std::nullopt;
        char32_t c = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char h = m_s[m_i + k];
            const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (v < 0) return std::nullopt;
            c = c * 16 + char32_t(v);
        }
        m_i += 4;
        return c;
    }

    // A JSON text: its body between the quotes, and whether it holds escapes (each
    // checked here, so unescapeInto can read them without checks).
    bool readString(std::string_view &body, bool &escaped) {
        if (!take('"')) return false;
        const size_t start = m_i;
        while (m_i < m_s.size()) {
            // Compared as unsigned, because bytes of 0x80 and above could be negative as char and
            // would then fail the control character test below.
            const auto c = static_cast<unsigned char>(m_s[m_i]);
            if (c == '"') {
                body = m_s.substr(start, m_i - start);
                ++m_i;
                return true;
            }
            if (c < 0x20) return false;
            ++m_i;
            if (c != '\\') continue;
            // Only ever set, never cleared, so the caller has to pass it in as false.
            escaped = true;
            const char escape = peek();
            ++m_i;
            switch (escape) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                auto code = readHex4();
                // A low surrogate on its own is refused, and a high one must be followed at once
                // by an escaped low one. unescapeInto relies on this when it joins the two.
                if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
                if (*code >= 0xD800 && *code <= 0xDBFF) {
                    if (!takeWord("\\u")) return false;
                    const auto low = readHex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                }
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }

    std::string_view m_s;
    // Index of the next unread byte.
    size_t m_i = 0;
};

} // namespace

std::optional<NodeRecord> Vmess::parseUri(const QString &link) { return P::parseText(link, &Vmess::parseUriUtf8); }

// Bad Base64, bad JSON and a value that is not an object all give nothing. A missing member does
// not: it gets a default or stays empty.
std::optional<NodeRecord> Vmess::parseUriUtf8(std::string_view link) {
    try {
        const auto decoded = P::decodeBase64FlexUtf8(link.substr(std::min<size_t>(8, link.size())));
        if (!decoded || decoded->empty()) return std::nullopt;
        std::optional<Members> parsed = FlatObjectReader(*decoded).read();
        // Declared outside the branch because the members added below point into it until the
        // record is built.
        std::optional<NodeRecord> general;
        if (!parsed) {
            general = platform::parseJson<NodeRecord>(*decoded);
            if (!general || !general->is_object()) return std::nullopt;
            // A reference to the map itself, not a copy, so the members' pointers lead to values
            // that takeValue can move out.
            auto &object = general->get_ref<NodeRecord::object_t &>();
            parsed.emplace(object.size());
            for (auto &[key, value] : object) parsed->add({key, Member::Kind::parsed, {}, &value});
        }
        Members &j = *parsed;

        // A whole number is used as it is and a text such as "8443" is parsed. A missing, null or
        // unreadable port becomes 443.
        const Member *portValue = j.firstPresent({"port", "server_port", "add_port"});
        qint64 port = 443;
        if (const std::optional<qint64> number = portValue ? integerOf(*portValue) : std::nullopt) port = *number;
        else if (portValue) port = P::parseInt(textOf(*portValue)).value_or(443);
        // "host" is also a member of its own below: the address copies it.
        const Member *addressValue = j.firstPresent({"add", "host"});
        std::string address = addressValue ? textOf(*addressValue) : std::string();
        Member *nameValue = j.find("ps");
        std::string name = nameValue ? textOf(*nameValue) : std::string();
        const Member *idValue = j.find("id");
        // A link without an id still parses, with an empty uuid; writeOutbound is what later skips
        // such a node.
        std::string uuid = idValue ? textOf(*idValue) : std::string();
        const Member *aidValue = j.find("aid");
        // Going through text makes 0 and "0" come out as the same number.
        const qint64 aid = aidValue ? P::parseInt(textOf(*aidValue)).value_or(0) : 0;
        Member *insecure = j.firstPresent({"allowInsecure", "insecure", "skip-cert-verify"});
        // Taking the value is fine here, since none of these three keys is read again below.
        const bool allowInsecure = insecure && P::flag(takeValue(*insecure));
        // The other values become record values (a parsed one moves into the record).
        const auto take = [&j](std::string_view key, const char *fallback = nullptr) -> NodeRecord {
            // Each key may be taken only once, as a parsed value is moved. The fallback stands in
            // for a missing or null member, not for an empty text: "scy":"" stays "".
            Member *m = j.find(key);
            if (!m || isNull(*m)) return fallback ? NodeRecord(fallback) : NodeRecord();
            return takeValue(*m);
        };

        // In the map's key order.
        MapMembers raw;
        raw.add("aid", aid).add("allowInsecure", allowInsecure);
        // These three have no fallback, so a missing one is handed on as null.
        for (const std::string_view key : {"alpn"sv, "fp"sv, "host"sv}) raw.add(key, take(key));
        raw.add("net", take("net", "tcp")).add("path", take("path")).add("scy", take("scy", "auto"));
        for (const std::string_view key : {"sni"sv, "tls"sv, "type"sv}) raw.add(key, take(key));

        return P::node("vmess", std::move(name), std::move(address), port, raw.take(), std::move(uuid));
    } catch (...) {
        // Exceptions from the JSON calls end here, so a malformed link gives nothing instead of
        // throwing at the caller.
        return std::nullopt;
    }
}

namespace {

// The securities the core's VMess outbound takes (an empty one counts as "auto"); any
// other makes it refuse the whole configuration.
bool coreSecurity(std::string_view security) {
    // The match is exact and case counts: "AES-128-GCM" is not in the list.
    static constexpr std::string_view securities[] = {"", "auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305",
                                                      "aes-128-ctr"};
    return std::find(std::begin(securities), std::end(securities), security) != std::end(securities);
}

} // namespace

// Both refusals come before beginObject, so a skipped node leaves no half-written object in w. A
// new check belongs up there too.
bool Vmess::writeOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    if (in.uuid.empty()) return U::skip(skipReason, "no uuid");
    const std::string security = U::textOr(raw, {"scy"}, "auto");
    if (!coreSecurity(security)) return U::skip(skipReason, "security " + security + " not supported");
    w.beginObject();
    U::writeHead(w, "vmess", in);
    w.key("uuid").string(in.uuid);
    // The alter id passes on as the record gives it.
    if (const OutboundJson *alterId = U::firstPresent(in.node, {"alterId"})) w.key("alter_id").value(*alterId);
    else if (const OutboundJson *aid = U::firstPresent(raw, {"aid"})) w.key("alter_id").value(*aid);
    else w.key("alter_id").number(0);
    w.key("security").string(security);
    w.key("domain_resolver").string(U::dnsLocal());
    // Records mark TLS in different ways: "tls" as the text "tls", "tls" as a true flag, or
    // "security" as "tls". One of them is enough.
    const bool tls = (U::present(raw, "tls") && U::text(raw["tls"]) == "tls") || U::isTrue(raw, "tls") ||
                     U::textOr(raw, {"security"}) == "tls";
    if (tls) {
        // The server name is sni, then host, then the server's own address. beginTls leaves its
        // object open, which is why endObject follows.
        U::beginTls(w, U::textOr(raw, {"sni", "host"}, in.server), U::isTrue(raw, "allowInsecure"));
        w.endObject();
    }
    U::writeTransport(w, raw);
    w.endObject();
    return true;
}

// The layouts differ in where settings live: one reads them from the record itself, the other from
// its "protocol_settings". Both builders return a link, so the result here is never empty.
std::optional<QString> Vmess::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

// Defaults are written first and the branch for the network then overwrites some. ordered_json
// keeps a key at its first position, so overwriting does not change the order in the link.
QString Vmess::_buildUriV2Board(const QString &uuid, const json &record) {
    const json &networkValue = P::field(record, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);
    const bool tls = tlsOn(P::field(record, "tls"));
    // Only null turns into ""; other values keep their JSON type.
    const auto orEmpty = [](const json &map, const char *key) {
        const json &v = P::field(map, key);
        return v.is_null() ? ordered_json("") : asOrdered(v);
    };

    ordered_json o = ordered_json::object();
    o["v"] = "2";
    o["ps"] = orEmpty(record, "name");
    o["add"] = P::text(P::field(record, "host")).toStdString();
    // Written as text, so 443 becomes "443"; parseUriUtf8 accepts both forms.
    o["port"] = P::text(P::field(record, "port")).toStdString();
    o["id"] = uuid.toStdString();
    o["aid"] = "0";
    o["scy"] = "auto";
    o["net"] = network.toStdString();
    o["type"] = "none";
    o["host"] = "";
    o["path"] = "";
    // The word "tls" is also what writeOutbound compares with once the link has been read back.
    o["tls"] = tls ? "tls" : "";
    o["fp"] = "chrome";

    if (tls) {
        const json tlsSettings = P::tlsSettings(record);
        const json &insecure = P::firstOf(tlsSettings, {"allow_insecure", "allowInsecure"});
        // Written as a number, not a boolean: the text "1" gives 1, and a missing or unreadable
        // value gives 0.
        o["allowInsecure"] = insecure.is_null() ? 0 : P::parseInt(P::text(insecure)).value_or(0);
        const json &sni = P::firstOf(tlsSettings, {"server_name", "serverName"});
        o["sni"] = sni.is_null() ? ordered_json("") : asOrdered(sni);
    }

    // Without settings an empty map stands in, so the branches below find nothing and the defaults
    // hold.
    const json settings = P::nestedMap(record, {"networkSettings", "network_settings"}).value_or(json::object());
    if (network == QLatin1String("tcp")) {
        const json &header = P::field(settings, "header");
        if (header.is_object() && P::field(header, "type") == "http") {
            o["type"] = "http";
            const json &request = P::field(header, "request");
            if (request.is_object()) {
                const json &hosts = P::field(P::field(request, "headers"), "Host");
                // The link has room for one host and one path, so the first of each list is used:
                // ["/a","/b"] gives "/a".
                if (hosts.is_array() && !hosts.empty()) o["host"] = asOrdered(hosts[0]);
                const json &paths = P::field(request, "path");
                if (paths.is_array() && !paths.empty()) o["path"] = asOrdered(paths[0]);
            }
        }
    } else if (network == QLatin1String("ws")) {
        o["path"] = orEmpty(settings, "path");
        const json &headers = P::field(settings, "headers");
        if (headers.is_object()) o["host"] = orEmpty(headers, "Host");
        // Replaces the "auto" set above. writeOutbound accepts only the values coreSecurity lists,
        // so another value here makes the node be skipped there.
        if (P::present(settings, "security")) o["scy"] = asOrdered(P::field(settings, "security"));
    } else if (network == QLatin1String("grpc")) {
        // The link has no member for a service name, so it travels as "path"; the kcp seed below
        // does the same.
        o["path"] = orEmpty(settings, "serviceName");
    } else if (network == QLatin1String("kcp")) {
        if (P::present(settings, "seed")) o["path"] = asOrdered(P::field(settings, "seed"));
        const json &header = P::field(settings, "header");
        if (header.is_object()) {
            const json &type = P::field(header, "type");
            o["type"] = type.is_null() ? ordered_json("none") : asOrdered(type);
        }
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        o["path"] = orEmpty(settings, "path");
        o["host"] = orEmpty(settings, "host");
        if (network == QLatin1String("xhttp")) {
            const json &mode = P::field(settings, "mode");
            o["mode"] = mode.is_null() ? ordered_json("auto") : asOrdered(mode);
            // Dumped to text, so {"a":1} becomes a quoted string with escapes. That keeps the
            // link's object flat enough for FlatObjectReader.
            if (P::present(settings, "extra")) o["extra"] = P::field(settings, "extra").dump();
        }
    }
    return encodeLink(o);
}

// Differs from the other layout in what it leaves out: there is no "scy", which parseUriUtf8 reads
// as "auto", and "sni" and "fp" appear only when the record has them.
QString Vmess::_buildUriXboard(const QString &uuid, const json &record) {
    const json s = XboardHelpers::settings(record);
    const json &networkValue = P::field(s, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);
    const bool tls = tlsOn(P::field(s, "tls"));

    ordered_json o = ordered_json::object();
    o["v"] = "2";
    o["ps"] = P::text(P::field(record, "name")).toStdString();
    o["add"] = P::text(P::field(record, "host")).toStdString();
    o["port"] = P::text(P::field(record, "port")).toStdString();
    // A "password" in the record takes the place of the account's uuid as the id.
    o["id"] = XboardHelpers::credential(uuid, record).toStdString();
    o["aid"] = "0";
    o["net"] = network.toStdString();
    o["type"] = "none";
    o["host"] = "";
    o["path"] = "";
    o["tls"] = tls ? "tls" : "";

    const json tlsSettings = XboardHelpers::subMap(s, "tls_settings");
    if (P::present(tlsSettings, "server_name")) o["sni"] = asOrdered(P::field(tlsSettings, "server_name"));
    if (const auto fp = XboardHelpers::fingerprint(P::field(s, "utls"))) o["fp"] = fp->toStdString();

    const json ns = XboardHelpers::subMap(s, "network_settings");
    // A missing value leaves the target alone, so "host" and "path" keep the "" set above.
    const auto setIfPresent = [&](const char *target, const json &map, const char *key) {
        if (P::present(map, key)) o[target] = asOrdered(P::field(map, key));
    };
    // Without a host in the network settings, the server's own address from the record is used,
    // and "" only when that is missing too.
    const auto hostOrRecord = [&]() -> ordered_json {
        if (P::present(ns, "host")) return asOrdered(P::field(ns, "host"));
        if (P::present(record, "host")) return asOrdered(P::field(record, "host"));
        return "";
    };
    if (network == QLatin1String("tcp")) {
        const json &header = P::field(ns, "header");
        if (header.is_object()) {
            const json &typeValue = P::field(header, "type");
            const QString type = typeValue.is_null() ? QStringLiteral("none") : P::text(typeValue);
            if (type != QLatin1String("none")) {
                // Never null here: a null type was read as "none" and did not pass the test above.
                o["type"] = asOrdered(typeValue);
                const json &request = P::field(header, "request");
                if (request.is_object()) {
                    const json &paths = P::field(request, "path");
                    // Once there is a request map the path is never empty by default: a missing or
                    // empty list gives "/".
                    o["path"] = paths.is_array() && !paths.empty() ? asOrdered(paths[0]) : ordered_json("/");
                    const json &headers = P::field(request, "headers");
                    const json &hosts = P::field(headers, "Host");
                    if (headers.is_object() && hosts.is_array() && !hosts.empty()) o["host"] = asOrdered(hosts[0]);
                }
            }
        }
    } else if (network == QLatin1String("ws")) {
        o["type"] = "ws";
        setIfPresent("path", ns, "path");
        const json &headers = P::field(ns, "headers");
        if (headers.is_object()) setIfPresent("host", headers, "Host");
    } else if (network == QLatin1String("grpc")) {
        o["type"] = "grpc";
        setIfPresent("path", ns, "serviceName");
    } else if (network == QLatin1String("h2")) {
        o["net"] = "h2";
        o["type"] = "h2";
        setIfPresent("path", ns, "path");
        // joinHosts makes one text of the value, where the other branches copy it as it is.
        if (P::present(ns, "host")) o["host"] = P::joinHosts(P::field(ns, "host")).toStdString();
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        o["net"] = network.toStdString();
        o["type"] = network.toStdString();
        setIfPresent("path", ns, "path");
        o["host"] = hostOrRecord();
        if (network == QLatin1String("xhttp")) {
            o["mode"] = P::present(ns, "mode") ? asOrdered(P::field(ns, "mode")) : ordered_json("auto");
            const json &extra = P::field(ns, "extra");
            // Only a map with members is written, as text; an empty map or a value of another type
            // is left out.
            if (extra.is_object() && !extra.empty()) o["extra"] = extra.dump();
        }
    }
    return encodeLink(o);
}

// Share-link parsers: links in, node records out, and the links they reject.

#include "support/base64url.h"

#include "services/singbox/protocols/anytls.h"
#include "services/singbox/protocols/hysteria2.h"
#include "services/singbox/protocols/protocol_utils.h"
#include "services/singbox/protocols/shadowsocks.h"
#include "services/singbox/protocols/trojan.h"
#include "services/singbox/protocols/vless.h"
#include "services/singbox/protocols/vmess.h"
#include "services/singbox/singbox_subscription.h"
#include "services/singbox/utf8_text.h"

#include <QByteArray>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Feeds one share link to the subscription's own entry point, so choosing a parser by scheme is
// exercised together with the parser it picks. The parser tests below hand tables of links to
// runCases, which calls this for each link and compares the record with expected JSON, or expects
// an empty optional for a rejected link. The tests before them call the Base64, UTF-8,
// user-information and flag helpers directly.
std::optional<NodeRecord> parse(const QString &link) { return SingboxSubscription::_parseNodeUri(link); }

// Standard alphabet with '=' padding, the counterpart of b64url. Base64 output is pure ASCII, so
// fromLatin1 loses nothing.
QString b64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }
// The label and the expected JSON are borrowed pointers, so they must outlive the runCases call;
// string literals do.
struct Case {
    const char *label;
    QString link;
    const char *expected;  // JSON of the node record, or nullptr for a rejected link
};

// A missing record where one is expected ends the whole table, because ASSERT_TRUE returns from
// this function. A wrong record or a link accepted by mistake is only noted, and the next case
// still runs.
void runCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // Puts the label into failure messages, since the line number is the same for every case.
        SCOPED_TRACE(c.label);
        const auto node = parse(c.link);
        if (!c.expected) {
            // The streamed dump is evaluated only when the expectation fails, which is when node
            // holds a value, so the dereference never touches an empty optional.
            EXPECT_FALSE(node.has_value()) << node->dump();
            continue;
        }
        ASSERT_TRUE(node.has_value());
        // Comparing JSON values makes key order and spacing in the expected text irrelevant, but
        // an absent key and a key holding null are different. The exact set of keys is therefore
        // part of what each case checks. Numbers compare by value, so 443 and 443.0 would count as
        // equal.
        EXPECT_EQ(json(*node), json::parse(c.expected)) << node->dump();
    }
}

} // namespace

TEST(ProtoUtils, DecodeBase64FlexAcceptsBothAlphabetsWithOrWithoutPadding) {
    // Chosen so that the two alphabets really differ: "ts?" encodes to a group ending in '/', and
    // ">>~" to one ending in '+'. The text is 25 bytes long, one more than a multiple of three, so
    // the standard form also ends in "==".
    const QByteArray bytes = "subjects?>>~~ unicode ✓";
    EXPECT_EQ(ProtoUtils::decodeBase64Flex(b64(bytes)), QString::fromUtf8(bytes));
    EXPECT_EQ(ProtoUtils::decodeBase64Flex(b64url(bytes)), QString::fromUtf8(bytes));
    EXPECT_EQ(ProtoUtils::decodeBase64Flex("  " + b64(bytes) + "\n"), QString::fromUtf8(bytes));
    // Inner white space, foreign characters, misplaced padding, bytes that are no UTF-8.
    EXPECT_FALSE(ProtoUtils::decodeBase64Flex("YWJj ZGVm"));
    EXPECT_FALSE(ProtoUtils::decodeBase64Flex("YWJj\nZGVm"));
    // The ':' belongs to neither alphabet, so a plain link is not mistaken for Base64.
    EXPECT_FALSE(ProtoUtils::decodeBase64Flex("vless://abc"));
    EXPECT_FALSE(ProtoUtils::decodeBase64Flex("YW=jZGVm"));
    // Four characters give "abc"; the fifth carries only six bits, which is less than a byte.
    EXPECT_FALSE(ProtoUtils::decodeBase64Flex("YWJjZ"));  // one character too many
    // The Base64 here is well formed, "//6A", so the refusal comes from the UTF-8 check on the
    // decoded bytes.
    EXPECT_FALSE(ProtoUtils::decodeBase64Flex(b64(QByteArray("\xff\xfe\x80", 3))));
}

// Base64 is read four characters at a time and UTF-8 eight bytes at a time: every length
// around those steps, with a fault at every place.
TEST(ProtoUtils, DecodeBase64FlexAtEveryLengthAndFaultPosition) {
    // Twenty bytes encode to 28 characters with padding or 27 without, enough for several
    // four-character groups and for more than two eight-byte steps.
    const QByteArray text = "0123456789abcdefghij";
    // Zero is included on purpose: empty input must decode to an empty string, not to a failure.
    // Consecutive lengths also pass through all three padding cases.
    for (int n = 0; n <= text.size(); ++n) {
        const QByteArray bytes = text.left(n);
        for (const QString &encoded : {b64(bytes), b64url(bytes)}) {
            SCOPED_TRACE(encoded.toStdString());
            EXPECT_EQ(ProtoUtils::decodeBase64FlexUtf8(encoded.toStdString()), bytes.toStdString());
            for (int i = 0; i < encoded.size(); ++i) {
                // Padding is left alone, so each fault lands on a character that carries data.
                if (encoded[i] == u'=') continue;
                std::string broken = encoded.toStdString();
                // '*' is in neither alphabet, so a single one must spoil the whole text wherever
                // it stands, including in the last, incomplete group.
                broken[size_t(i)] = '*';
                EXPECT_FALSE(ProtoUtils::decodeBase64FlexUtf8(broken).has_value()) << broken;
            }
        }
    }
}

// Uses Qt as the reference, so no expected result is written down per input; a new piece needs
// only to be added to the list.
TEST(Utf8Text, ValidityAgreesWithQtsDecoder) {
    // The first three are valid characters of two, three and four bytes. The rest are malformed:
    // an overlong zero, a lone continuation byte, an encoded surrogate, a three-byte character cut
    // short, a value above U+10FFFF, and a byte that UTF-8 never uses.
    const std::vector<std::string> pieces = {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x87\xAD", "\xC0\x80", "\x80",
                                             "\xED\xA0\x80", "\xE6\x97", "\xF4\x90\x80\x80", "\xFF"};
    // The run of ASCII slides the piece across the eight-byte steps: after seven letters, a
    // two-byte character starts in the first step and ends in the second. Seventeen goes past the
    // second boundary at sixteen.
    for (size_t ascii = 0; ascii <= 17; ++ascii) {
        for (const std::string &piece : pieces) {
            // The piece is tried at the end of the input, before more ASCII, and at the start. A
            // truncated character thus meets both the end of the data and a following letter that
            // is no continuation byte.
            for (const std::string &bytes : {std::string(ascii, 'a') + piece, std::string(ascii, 'a') + piece + "tail",
                                             piece + std::string(ascii, 'b')}) {
                const QByteArray q(bytes.data(), qsizetype(bytes.size()));
                // Qt replaces malformed input with U+FFFD, which encodes back to other bytes, so
                // only valid text survives the round trip. This would mislead for a piece that is
                // a byte order mark, because Qt drops one at the start.
                const bool qtValid = QString::fromUtf8(q).toUtf8() == q;
                // Shown in hex because many of these inputs are not printable text.
                EXPECT_EQ(utf8::isValid(bytes), qtValid) << QByteArray(q).toHex().toStdString();
            }
        }
    }
}

TEST(ProtoUtils, DecodeUserInfoAndFlag) {
    // '+' stays a plus sign in user information, unlike in a query value, where it becomes a
    // space.
    EXPECT_EQ(ProtoUtils::decodeUserInfo("p%40ss+word%3A"), "p@ss+word:");
    // A bad escape gives back the whole text unchanged instead of a failure. Queries and names are
    // stricter: there a bad escape rejects the link.
    EXPECT_EQ(ProtoUtils::decodeUserInfo("bad%zzescape"), "bad%zzescape");
    EXPECT_EQ(ProtoUtils::decodeUserInfo("bad%ff"), "bad%ff");  // not UTF-8
    // Text is compared without regard to case, and a number counts when it equals one, even as a
    // fraction type.
    for (const json &v : {json(true), json(1), json(1.0), json("1"), json("TRUE"), json("true")})
        EXPECT_TRUE(ProtoUtils::flag(v)) << v.dump();
    // Being non-zero is not enough: 2 is off, and so is a word such as "yes".
    for (const json &v : {json(false), json(0), json(2), json("yes"), json(nullptr), json("0")})
        EXPECT_FALSE(ProtoUtils::flag(v)) << v.dump();
}

// The record has a fixed set of rawConfig keys. One missing from the link is null, apart from
// type, which becomes "tcp", and allowInsecure, which becomes false; keys the parser does not
// know, such as encryption and spx, are dropped. An empty value is not a missing one: a bare
// "flow" gives "", no flow at all gives null.
TEST(Parsers, Vless) {
    // Values are decoded after the query is split, so path=%2Fws%3Fed%3D2048 becomes "/ws?ed=2048"
    // and its inner '=' does no harm. The alpn text is split at commas into an array. In the last
    // rejected link, %C3 opens a two-byte character but %28 cannot continue it.
    runCases({
        {"full link",
         "vless://a3482e88-686a-4a58-8126-99c9df64b7bf@Example.COM:8443?type=ws&security=tls&sni=cdn.example.com"
         "&host=h.example.com&path=%2Fws%3Fed%3D2048&fp=chrome&flow=xtls-rprx-vision&alpn=h2,http/1.1"
         "&serviceName=svc&encryption=none&spx=%2F#Tokyo%20%231+A",
         R"({"protocol":"vless","name":"Tokyo #1+A","address":"example.com","port":8443,
             "uuid":"a3482e88-686a-4a58-8126-99c9df64b7bf",
             "rawConfig":{"type":"ws","security":"tls","sni":"cdn.example.com","host":"h.example.com",
                          "path":"/ws?ed=2048","fp":"chrome","pbk":null,"sid":null,"flow":"xtls-rprx-vision",
                          "alpn":["h2","http/1.1"],"serviceName":"svc","allowInsecure":false}})"},
        {"no port, no query, no name",
         "vless://id@host.example",
         R"({"protocol":"vless","name":"","address":"host.example","port":443,"uuid":"id",
             "rawConfig":{"type":"tcp","security":null,"sni":null,"host":null,"path":null,"fp":null,"pbk":null,
                          "sid":null,"flow":null,"alpn":null,"serviceName":null,"allowInsecure":false}})"},
        {"upper-case IPv6 literal, insecure in capitals, port 0 counts as none",
         "vless://id@[2001:DB8::A]:0?insecure=TRUE&security=reality&pbk=K&sid=ab#n",
         R"({"protocol":"vless","name":"n","address":"2001:db8::a","port":443,"uuid":"id",
             "rawConfig":{"type":"tcp","security":"reality","sni":null,"host":null,"path":null,"fp":null,"pbk":"K",
                          "sid":"ab","flow":null,"alpn":null,"serviceName":null,"allowInsecure":true}})"},
        {"allowInsecure wins over insecure; '+' in a query value is a space; repeated key keeps the last; "
         "an item without '=' gives an empty value; an item starting with '=' is ignored",
         "vless://id@h:1?allowInsecure=0&insecure=1&sni=a+b&sni=c+d&flow&=x#",
         R"({"protocol":"vless","name":"","address":"h","port":1,"uuid":"id",
             "rawConfig":{"type":"tcp","security":null,"sni":"c d","host":null,"path":null,"fp":null,"pbk":null,
                          "sid":null,"flow":"","alpn":null,"serviceName":null,"allowInsecure":false}})"},
        {"query keys are read decoded: the last of a key written two ways wins",
         "vless://id@h:1?%73ni=a&sni=b&fl%6Fw=c&s+x=d#",
         R"({"protocol":"vless","name":"","address":"h","port":1,"uuid":"id",
             "rawConfig":{"type":"tcp","security":null,"sni":"b","host":null,"path":null,"fp":null,"pbk":null,
                          "sid":null,"flow":"c","alpn":null,"serviceName":null,"allowInsecure":false}})"},
        {"a host outside ASCII is lower-cased as text; a name written as it is",
         "vless://id@BÜCHER.Example:443#Ünï 東京",
         R"({"protocol":"vless","name":"Ünï 東京","address":"bücher.example","port":443,"uuid":"id",
             "rawConfig":{"type":"tcp","security":null,"sni":null,"host":null,"path":null,"fp":null,"pbk":null,
                          "sid":null,"flow":null,"alpn":null,"serviceName":null,"allowInsecure":false}})"},
        {"empty user information", "vless://@host:443?type=tcp#x", nullptr},
        {"empty host", "vless://id@:443", nullptr},
        {"port not a number", "vless://id@host:44a3", nullptr},
        {"port out of range", "vless://id@host:70000", nullptr},
        {"IPv6 without brackets", "vless://id@2001:db8::1:443", nullptr},
        {"unclosed bracket", "vless://id@[2001:db8::1:443", nullptr},
        {"malformed escape in the query", "vless://id@host:443?path=%zz#x", nullptr},
        {"malformed escape in the name", "vless://id@host:443#100%", nullptr},
        {"escapes that are no UTF-8", "vless://id@host:443?sni=%C3%28#x", nullptr},
    });
}

// The whole user information is the password, so a decoded ':' stays in it: "p%40ss%2Bw%3Ard"
// becomes "p@ss+w:rd". There is no uuid key, and security is not recorded. Unlike VLESS, only "1"
// and lower-case "true" turn allowInsecure on here.
TEST(Parsers, Trojan) {
    runCases({
        {"password with escapes, grpc",
         "trojan://p%40ss%2Bw%3Ard@1.2.3.4:443?security=tls&sni=s.example&type=grpc&serviceName=g"
         "&allowInsecure=1&peer=p.example#HK",
         R"({"protocol":"trojan","name":"HK","address":"1.2.3.4","port":443,
             "rawConfig":{"password":"p@ss+w:rd","sni":"s.example","type":"grpc","host":null,"path":null,
                          "serviceName":"g","allowInsecure":true}})"},
        {"allowInsecure TRUE in capitals is off; insecure is not read; REALITY keys ignored",
         "trojan://pw@h?allowInsecure=TRUE&insecure=1&security=reality&pbk=k",
         R"({"protocol":"trojan","name":"","address":"h","port":443,
             "rawConfig":{"password":"pw","sni":null,"type":"tcp","host":null,"path":null,"serviceName":null,
                          "allowInsecure":false}})"},
        {"allowInsecure exactly true",
         "trojan://pw@h:8443?allowInsecure=true&type=ws&path=%2Fp&host=x#",
         R"({"protocol":"trojan","name":"","address":"h","port":8443,
             "rawConfig":{"password":"pw","sni":null,"type":"ws","host":"x","path":"/p","serviceName":null,
                          "allowInsecure":true}})"},
        {"empty password", "trojan://@h:443#x", nullptr},
        {"no user information at all", "trojan://h:443#x", nullptr},
    });
}

// Here the switch is both read and stored as insecure, and security, pbk and sid are kept, which
// the Trojan record leaves out. The slash between port and query must not end up in either of
// them.
TEST(Parsers, AnyTls) {
    runCases({
        {"link with a slash before the query",
         "anytls://secret@any.example:9443/?type=tcp&insecure=1&fp=chrome&sni=s&security=reality&pbk=P&sid=S#A%20B",
         R"({"protocol":"anytls","name":"A B","address":"any.example","port":9443,
             "rawConfig":{"password":"secret","sni":"s","fp":"chrome","security":"reality","pbk":"P","sid":"S",
                          "type":"tcp","host":null,"path":null,"serviceName":null,"insecure":true}})"},
        {"insecure TRUE is off",
         "anytls://secret@h?insecure=TRUE",
         R"({"protocol":"anytls","name":"","address":"h","port":443,
             "rawConfig":{"password":"secret","sni":null,"fp":null,"security":null,"pbk":null,"sid":null,
                          "type":"tcp","host":null,"path":null,"serviceName":null,"insecure":false}})"},
        {"empty password", "anytls://@h:443", nullptr},
    });
}

// Absence is expressed in two ways: sni, obfs and mport are left out when blank, while
// obfs_password is present as null. Code reading this record must allow for both. The query is
// split before decoding, so "o%26p" yields the password "o&p" and not two items.
TEST(Parsers, Hysteria2) {
    runCases({
        {"both schemes give hysteria2; sni and mport trimmed",
         "hy2://pw@h.example:8443/?insecure=1&sni=%20s.example%20&obfs=salamander&obfs-password=o%26p"
         "&mport=%2020000-30000%20#N",
         R"({"protocol":"hysteria2","name":"N","address":"h.example","port":8443,
             "rawConfig":{"password":"pw","sni":"s.example","insecure":true,"obfs":"salamander",
                          "obfs_password":"o&p","mport":"20000-30000"}})"},
        {"blank sni, empty obfs and mport give no keys",
         "hysteria2://pw@h?sni=%20%20&obfs=&mport=%20&insecure=TRUE",
         R"({"protocol":"hysteria2","name":"","address":"h","port":443,
             "rawConfig":{"password":"pw","insecure":false,"obfs_password":null}})"},
        {"empty password", "hysteria2://@h:443", nullptr},
        {"empty host", "hy2://pw@:443", nullptr},
    });
}

TEST(Parsers, Shadowsocks) {
    // The method ends at the first ':', so this must give the method "aes-256-gcm" and the
    // password "pa:ss".
    const QString userInfo = b64url("aes-256-gcm:pa:ss");
    // The older layout puts method, password, host and port under one Base64 text; only the name
    // stays outside it.
    const QString legacy = b64("aes-256-gcm:pa:ss@ss.example:8388");
    // Shared by the SIP002 and the legacy case, so the two layouts are held to the same result.
    const char *expected = R"({"protocol":"shadowsocks","name":"SS 1","address":"ss.example","port":8388,
             "rawConfig":{"method":"aes-256-gcm","password":"pa:ss","plugin":null,"plugin_opts":null}})";
    // With no port in the link the default is 8388, not 443. The plugin value is decoded and then
    // cut at its first ';', so later semicolons stay in plugin_opts. Base64 user information is
    // not percent-decoded first: "aes-128-gcm:pw" needs one '=', and writing it as %3D makes the
    // link fail.
    runCases({
        {"SIP002 with Base64 user information, password holding ':'",
         "ss://" + userInfo + "@ss.example:8388#SS%201", expected},
        {"legacy form gives the same record", "ss://" + legacy + "#SS%201", expected},
        {"plain user information, no port, plugin with options",
         "ss://chacha20-ietf-poly1305:p%40w@[::1]/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Da.com#x",
         R"({"protocol":"shadowsocks","name":"x","address":"::1","port":8388,
             "rawConfig":{"method":"chacha20-ietf-poly1305","password":"p@w","plugin":"obfs-local",
                          "plugin_opts":"obfs=http;obfs-host=a.com"}})"},
        {"plugin without ';'",
         "ss://" + userInfo + "@h:1?plugin=v2ray-plugin",
         R"({"protocol":"shadowsocks","name":"","address":"h","port":1,
             "rawConfig":{"method":"aes-256-gcm","password":"pa:ss","plugin":"v2ray-plugin","plugin_opts":null}})"},
        {"name after the last '#'", "ss://" + userInfo + "@h:2#a#b%23",
         R"({"protocol":"shadowsocks","name":"b#","address":"h","port":2,
             "rawConfig":{"method":"aes-256-gcm","password":"pa:ss","plugin":null,"plugin_opts":null}})"},
        {"malformed escape in the name", "ss://" + userInfo + "@h:1#50%off", nullptr},
        {"malformed escape in the query", "ss://" + userInfo + "@h:1?plugin=%g1", nullptr},
        {"percent-encoded padding before the Base64 step", "ss://" + b64("aes-128-gcm:pw").replace("=", "%3D") + "@h:1",
         nullptr},
        {"no '@' in either form", "ss://" + b64("aes-256-gcm:pw") + "#x", nullptr},
        {"user information without ':'", "ss://" + b64url("nocolon") + "@h:1", nullptr},
        {"empty host", "ss://" + userInfo + "@:1", nullptr},
    });
}

TEST(Parsers, Vmess) {
    const auto link = [](const char *object, bool urlSafe = false) {
        const QByteArray bytes(object);
        return "vmess://" + (urlSafe ? b64url(bytes) : b64(bytes));
    };
    // The port and aid are given as text and allowInsecure as a number, so this one object also
    // checks the conversions: "10086" becomes 10086, "2" becomes 2, and 1 becomes true.
    const char *full = R"({"v":"2","ps":"東京 1","add":"v.example","port":"10086","id":"uuid-1","aid":"2",
        "scy":"aes-128-gcm","net":"ws","type":"none","host":"h","path":"/p","tls":"tls","sni":"s","alpn":"h2",
        "fp":"chrome","allowInsecure":1})";
    // Both alphabets must lead to this same record. The v field has no place in it.
    const char *fullNode = R"({"protocol":"vmess","name":"東京 1","address":"v.example","port":10086,"uuid":"uuid-1",
        "rawConfig":{"aid":2,"scy":"aes-128-gcm","net":"ws","type":"none","host":"h","path":"/p","tls":"tls",
                     "sni":"s","alpn":"h2","fp":"chrome","allowInsecure":true}})";
    // The address comes from add, then host; the port from port, then server_port, then 443. An
    // aid that is no number becomes 0, but -1 is kept. A missing id still gives a record, with an
    // empty uuid, whereas VLESS rejects an empty one. Fields such as path and tls keep their JSON
    // kind, so readers cannot assume text. Any fault in the JSON rejects the link as a whole
    // rather than yielding a partial record.
    runCases({
        {"standard Base64 with padding", link(full), fullNode},
        {"URL-safe Base64 without padding", link(full, true), fullNode},
        {"defaults; host when there is no add; port text that is no number",
         link(R"({"host":"only-host","port":"abc","id":"u","skip-cert-verify":"true"})"),
         R"({"protocol":"vmess","name":"","address":"only-host","port":443,"uuid":"u",
             "rawConfig":{"aid":0,"scy":"auto","net":"tcp","type":null,"host":"only-host","path":null,"tls":null,
                          "sni":null,"alpn":null,"fp":null,"allowInsecure":true}})"},
        {"integer port, server_port fallback, values of other JSON kinds kept",
         link(R"({"add":"a","server_port":8080,"tls":true,"path":5,"aid":"x"})"),
         R"({"protocol":"vmess","name":"","address":"a","port":8080,"uuid":"",
             "rawConfig":{"aid":0,"scy":"auto","net":"tcp","type":null,"host":null,"path":5,"tls":true,
                          "sni":null,"alpn":null,"fp":null,"allowInsecure":false}})"},
        {"escapes as the panels write them, whole numbers, a repeated key keeps the last",
         link(R"({"ps":"\u6771\u4eac \ud83d\ude00\t","add":"x","add":"v.example","port":443,"id":"u","aid":-1,
                  "path":"\/ws\\","net":"ws","tls":false,"sni":null} )"),
         R"({"protocol":"vmess","name":"東京 😀\t","address":"v.example","port":443,"uuid":"u",
             "rawConfig":{"aid":-1,"scy":"auto","net":"ws","type":null,"host":null,"path":"/ws\\","tls":false,
                          "sni":null,"alpn":null,"fp":null,"allowInsecure":false}})"},
        {"nested values and fractions",
         link(R"({"add":"a","id":"u","port":4.43e2,"alpn":["h2","http/1.1"],"fp":{"x":[]}})"),
         R"({"protocol":"vmess","name":"","address":"a","port":443,"uuid":"u",
             "rawConfig":{"aid":0,"scy":"auto","net":"tcp","type":null,"host":null,"path":null,"tls":null,
                          "sni":null,"alpn":["h2","http/1.1"],"fp":{"x":[]},"allowInsecure":false}})"},
        {"a key written with escapes",
         link(R"({"p\u0073":"n","add":"a","id":"u","aid":"-0"})"),
         R"({"protocol":"vmess","name":"n","address":"a","port":443,"uuid":"u",
             "rawConfig":{"aid":0,"scy":"auto","net":"tcp","type":null,"host":null,"path":null,"tls":null,
                          "sni":null,"alpn":null,"fp":null,"allowInsecure":false}})"},
        {"a trailing comma", link(R"({"add":"a","id":"u",})"), nullptr},
        {"a lone surrogate escape", link(R"({"add":"a","ps":"\ud800x"})"), nullptr},
        {"a control character in a text", link("{\"add\":\"a\tb\"}"), nullptr},
        {"JSON that is no object", link("[1,2]"), nullptr},
        {"body that is no JSON", link("not json"), nullptr},
        {"body with parameters", link(full) + "?remarks=x", nullptr},
        {"empty body", "vmess://", nullptr},
    });
}

TEST(Parsers, UnknownSchemesAreNotParsed) {
    // The scheme is matched with regard to case, even though host names are lower-cased.
    EXPECT_FALSE(parse("VLESS://id@h:1"));
    EXPECT_FALSE(parse("socks://u@h:1"));
    // Empty input must come back as no record too.
    EXPECT_FALSE(parse(""));
}

// Share-link builders: panel server records in, exact links out, for both panel dialects;
// and the round trip builder -> parser.

#include "support/base64url.h"

#include "services/singbox/protocols/anytls.h"
#include "services/singbox/protocols/hysteria2.h"
#include "services/singbox/protocols/protocol_utils.h"
#include "services/singbox/protocols/shadowsocks.h"
#include "services/singbox/protocols/trojan.h"
#include "services/singbox/protocols/vless.h"
#include "services/singbox/protocols/vmess.h"
#include "services/singbox/protocols/xboard_helpers.h"
#include "services/singbox/singbox_subscription.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Short and free of characters that need escaping, so it stands unchanged in the expected links.
// It is the user id or the password, depending on the protocol.
const QString kUuid = QStringLiteral("u-1");

// Encodes the expected JSON text as it stands, so a test also fails on another key order or on a
// number written as text, not just on a wrong value.
QString vmessLink(const char *exactJson) { return "vmess://" + QString::fromLatin1(QByteArray(exactJson).toBase64()); }

using Builder = QString (*)(const QString &, const json &);

// One row of a builder table: the record is JSON text, parsed when the row runs, and the expected
// link is compared in full, order of parameters included.
struct BuildCase {
    const char *label;
    // Takes builders that return a plain QString. Hysteria2's V2Board builder can refuse a record
    // and returns an optional, so its test calls it through a lambda instead.
    Builder build;
    const char *record;
    QString expected;
};

void runBuildCases(const std::vector<BuildCase> &cases) {
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.build(kUuid, json::parse(c.record)), c.expected);
    }
}

// The chosen backend is shared by the whole process. TearDown takes the override back even when an
// assertion ended the test early, so later calls of buildUri see the built-in choice.
class BackendGuard : public ::testing::Test {
protected:
    void TearDown() override { ProtoUtils::resetBackendTypeForTesting(); }
};

} // namespace

TEST(LinkWriting, FormatHostAndEncodings) {
    // Brackets go around a host with several colons, which is taken as IPv6, and are not doubled.
    // A single colon, as in host:1, is not enough.
    EXPECT_EQ(ProtoUtils::formatHost("2001:db8::1"), "[2001:db8::1]");
    EXPECT_EQ(ProtoUtils::formatHost("[2001:db8::1]"), "[2001:db8::1]");
    EXPECT_EQ(ProtoUtils::formatHost("host.example"), "host.example");
    EXPECT_EQ(ProtoUtils::formatHost("host:1"), "host:1");
    EXPECT_EQ(ProtoUtils::formatHost(""), "");
    // The two encodings differ in the space, %20 here and + in queryEncode, and in the characters
    // !*'(), which are escaped by queryEncode but left alone here. The é is written as its two
    // UTF-8 bytes.
    EXPECT_EQ(ProtoUtils::componentEncode("a b+c&d#e%f/g!~*'()é"), "a%20b%2Bc%26d%23e%25f%2Fg!~*'()%C3%A9");
    EXPECT_EQ(ProtoUtils::queryEncode("a b+c&d#e%f/g!~*'()"), "a+b%2Bc%26d%23e%25f%2Fg%21~%2A%27%28%29");

    // Empty and null values leave no parameter, but 0 and true do, so a 0 is not taken for
    // missing. Setting a again replaces the value 1 by 2 in the first place and not at the end.
    QueryMap q;
    q.set("a", "1");
    q.set("skip", "");
    q.set("null", nullptr);
    q.set("n", 0);
    q.set("b", true);
    q.set("a", "2");  // keeps its place
    EXPECT_EQ(ProtoUtils::buildQuery(q), "a=2&n=0&b=true");
    EXPECT_EQ(ProtoUtils::buildQuery(QueryMap()), "");
}

TEST(LinkWriting, XboardHelpers) {
    // Text is trimmed, a value inside a map is not: " ios" keeps its space. Blank text, an empty
    // map value and a number give no fingerprint.
    EXPECT_EQ(XboardHelpers::fingerprint(" chrome "), "chrome");
    EXPECT_EQ(XboardHelpers::fingerprint(json{{"fingerprint", " ios"}}), " ios");
    EXPECT_FALSE(XboardHelpers::fingerprint("  "));
    EXPECT_FALSE(XboardHelpers::fingerprint(json{{"fingerprint", ""}}));
    EXPECT_FALSE(XboardHelpers::fingerprint(5));
    EXPECT_EQ(XboardHelpers::settings(json{{"protocol_settings", "x"}}), json::object());
    EXPECT_TRUE(XboardHelpers::on(true));
    EXPECT_TRUE(XboardHelpers::on(1));
    // The texts "1" and "true" do not count as on, while a tls value of "1" as text does select
    // TLS in the XBoard cases below.
    EXPECT_FALSE(XboardHelpers::on("1"));
    EXPECT_FALSE(XboardHelpers::on("true"));
}

// Records name their settings in two ways, tls_settings or tlsSettings and network_settings or
// networkSettings, and both are read. tls chooses the security: when missing, no security
// parameter is written, 1 writes tls and 2 writes reality, also when given as text. An empty
// short_id leaves no parameter.
TEST(V2BoardBuilders, Vless) {
    // The ML-KEM value is joined with dots: mode, rtt, padding, password. Missing mode and rtt
    // become native and 1rtt. An empty padding is skipped, giving xorpub.0rtt.pw, but a missing
    // password still leaves the last dot after 100-200. The header's path list gives its first
    // entry, so "/a" and "/b" are written as %2Fa. A record without a name still ends in #.
    runBuildCases({
        {"tls 0, tcp, no flow", Vless::_buildUriV2Board,
         R"({"type":"vless","host":"v.example","port":443,"name":"Node A","network":"tcp"})",
         "vless://u-1@v.example:443?type=tcp&encryption=none&headerType=none&quicSecurity=none&fp=chrome&insecure=0"
         "#Node%20A"},
        {"tls '2' as text: REALITY, grpc", Vless::_buildUriV2Board,
         R"({"host":"v.example","port":443,"name":"R","tls":"2","flow":"xtls-rprx-vision","network":"grpc",
             "tls_settings":{"server_name":"sni.example","public_key":"PBK","short_id":""},
             "network_settings":{"serviceName":"svc"}})",
         "vless://u-1@v.example:443?type=grpc&encryption=none&headerType=none&quicSecurity=none&serviceName=svc"
         "&security=reality&flow=xtls-rprx-vision&fp=chrome&insecure=0&sni=sni.example&pbk=PBK#R"},
        {"tls 1, ws, ML-KEM encryption, custom ECH, values needing escapes", Vless::_buildUriV2Board,
         R"({"host":"2001:db8::1","port":"8443","name":"a&b #1","tls":1,"network":"ws",
             "encryption":"mlkem768x25519plus",
             "encryption_settings":{"mode":"xorpub","rtt":"0rtt","client_padding":"","password":"pw"},
             "tlsSettings":{"server_name":"a+b","allow_insecure":1,"fingerprint":"firefox","ech":"custom",
                            "ech_config":["ECHCFG"]},
             "networkSettings":{"path":"/ws?ed=2048","headers":{"Host":"h&x"}}})",
         "vless://u-1@[2001:db8::1]:8443?type=ws&encryption=mlkem768x25519plus.xorpub.0rtt.pw&host=h%26x"
         "&path=%2Fws%3Fed%3D2048&headerType=none&quicSecurity=none&security=tls&fp=firefox&insecure=1&sni=a%2Bb"
         "&ech=ECHCFG#a%26b%20%231"},
        {"tcp with an HTTP header, kcp-free defaults of ML-KEM settings", Vless::_buildUriV2Board,
         R"({"host":"v","port":1,"network":"tcp","encryption":"mlkem768x25519plus","encryption_settings":{"client_padding":"100-200"},
             "network_settings":{"header":{"type":"http","request":{"path":["/a","/b"],"headers":{"Host":["hh"]}}}}})",
         "vless://u-1@v:1?type=tcp&encryption=mlkem768x25519plus.native.1rtt.100-200.&host=hh&path=%2Fa"
         "&headerType=http&quicSecurity=none&fp=chrome&insecure=0#"},
        {"xhttp with extra, cloudflare ECH", Vless::_buildUriV2Board,
         R"({"host":"v","port":1,"name":"x","tls":1,"network":"xhttp","tls_settings":{"ech":"cloudflare"},
             "network_settings":{"path":"/x","host":"xh","extra":{"k":1}}})",
         "vless://u-1@v:1?type=xhttp&encryption=none&host=xh&path=%2Fx&headerType=none&quicSecurity=none"
         "&security=tls&fp=chrome&insecure=0&ech=cloudflare-ech.com%2Bhttps%3A%2F%2F1.1.1.1%2Fdns-query"
         "&mode=auto&extra=%7B%22k%22%3A1%7D#x"},
    });
}

TEST(V2BoardBuilders, Vmess) {
    // In VMess links the host stands in JSON, so an IPv6 address has no brackets, and the port is
    // written as text. scy comes from security in the network settings, otherwise it is auto.
    EXPECT_EQ(Vmess::_buildUriV2Board(kUuid, json::parse(R"({"host":"2001:db8::1","port":"10086","name":"V",
        "network":"ws","tls":1,"tls_settings":{"server_name":"s","allow_insecure":1},
        "networkSettings":{"path":"/p","headers":{"Host":"h"},"security":"aes-128-gcm"}})")),
              vmessLink(R"({"v":"2","ps":"V","add":"2001:db8::1","port":"10086","id":"u-1","aid":"0",)"
                        R"("scy":"aes-128-gcm","net":"ws","type":"none","host":"h","path":"/p","tls":"tls",)"
                        R"("fp":"chrome","allowInsecure":1,"sni":"s"})"));
    // The boolean true is no integer: allowInsecure 0. TLS off: no allowInsecure or sni.
    EXPECT_EQ(Vmess::_buildUriV2Board(kUuid, json::parse(R"({"host":"h","port":1,"tls":true,
        "tlsSettings":{"allow_insecure":true,"serverName":"sn"},"network":"grpc",
        "network_settings":{"serviceName":"g"}})")),
              vmessLink(R"({"v":"2","ps":"","add":"h","port":"1","id":"u-1","aid":"0","scy":"auto","net":"grpc",)"
                        R"("type":"none","host":"","path":"g","tls":"tls","fp":"chrome","allowInsecure":0,"sni":"sn"})"));
    // kcp puts its seed into path and its header type into type, as grpc puts its service name
    // into path above. fp is written even with TLS off.
    EXPECT_EQ(Vmess::_buildUriV2Board(kUuid, json::parse(R"({"host":"h","port":1,"tls":0,"network":"kcp",
        "network_settings":{"seed":"sd","header":{"type":"srtp"}}})")),
              vmessLink(R"({"v":"2","ps":"","add":"h","port":"1","id":"u-1","aid":"0","scy":"auto","net":"kcp",)"
                        R"("type":"srtp","host":"","path":"sd","tls":"","fp":"chrome"})"));
    // The parsed node keeps the IPv6 literal without brackets.
    const auto node = Vmess::parseUri(Vmess::_buildUriV2Board(kUuid, json{{"host", "2001:db8::1"}, {"port", 443}}));
    ASSERT_TRUE(node);
    EXPECT_EQ((*node)["address"], "2001:db8::1");
    EXPECT_EQ((*node)["port"], 443);
}

// Trojan writes allow_insecure in the form it has in the record, true as true, and 0 when it is
// missing. The server name goes into both peer and sni, and both are absent without one. For
// AnyTLS the record's own server_name comes before the one in the TLS settings: rs wins over ts.
TEST(V2BoardBuilders, TrojanAndAnyTls) {
    runBuildCases({
        {"trojan ws with record SNI", Trojan::_buildUriV2Board,
         R"({"host":"t.example","port":443,"name":"T","server_name":"sni.example","network":"ws",
             "network_settings":{"path":"/t","headers":{"Host":"th"}}})",
         "trojan://u-1@t.example:443?allowInsecure=0&peer=sni.example&sni=sni.example&type=ws&path=%2Ft&host=th#T"},
        {"trojan tcp with TLS settings and cloudflare ECH", Trojan::_buildUriV2Board,
         R"({"host":"t.example","port":443,"name":"T","tls_settings":{"allow_insecure":true,"ech":"cloudflare"}})",
         "trojan://u-1@t.example:443?allowInsecure=true&type=tcp"
         "&ech=cloudflare-ech.com%2Bhttps%3A%2F%2F1.1.1.1%2Fdns-query#T"},
        {"anytls plain", AnyTls::_buildUriV2Board,
         R"({"host":"a.example","port":443,"name":"A","insecure":1,"tls_settings":{"server_name":"ts"}})",
         "anytls://u-1@a.example:443/?type=tcp&insecure=1&fp=chrome&sni=ts#A"},
        {"anytls REALITY, record SNI wins, network settings only with both keys", AnyTls::_buildUriV2Board,
         R"({"host":"a.example","port":443,"name":"A","tls":2,"server_name":"rs","network":"ws",
             "tls_settings":{"server_name":"ts","public_key":"P","short_id":"S","fingerprint":"edge"}})",
         "anytls://u-1@a.example:443/?type=ws&insecure=0&fp=edge&sni=rs&security=reality&pbk=P&sid=S#A"},
    });
}

TEST(V2BoardBuilders, Hysteria2) {
    const auto build = [](const char *record) { return Hysteria2::_buildUriV2Board(kUuid, json::parse(record)); };
    // The server name is escaped: a plain & in s&x would start a new parameter. Unlike an empty
    // value in QueryMap, a missing server name is still written, as "sni=" in the links below.
    EXPECT_EQ(build(R"({"type":"hysteria2","host":"h.example","port":443,"name":"H","server_name":"s&x",
                       "obfs":"salamander","obfs_password":"o p+"})"),
              "hysteria2://u-1@h.example:443/?insecure=0&sni=s%26x&obfs=salamander&obfs-password=o%20p%2B#H");
    // With a port list the address takes the first port and mport carries the whole list:
    // "443,20000-30000" gives :443 and mport=443%2C20000-30000.
    EXPECT_EQ(build(R"({"type":"hy2","host":"h","port":"443,20000-30000","insecure":true})"),
              "hysteria2://u-1@h:443/?insecure=1&sni=&mport=443%2C20000-30000#");
    // A range alone gives its start, 20000, as the port. allow_insecure "1" as text counts as on
    // here.
    EXPECT_EQ(build(R"({"type":"hy2","host":"h","port":"20000-30000","tls_settings":{"allow_insecure":"1"}})"),
              "hysteria2://u-1@h:20000/?insecure=1&sni=&mport=20000-30000#");
    // An mport in the record goes before the list found in port, so 443 is not repeated in it.
    EXPECT_EQ(build(R"({"type":"hysteria2","host":"h","port":"443,20000-30000","mport":"20000-30000"})"),
              "hysteria2://u-1@h:443/?insecure=0&sni=&mport=20000-30000#");
    EXPECT_EQ(build(R"({"type":"hysteria2","host":"h","port":[443,"20000-30000"]})"),
              "hysteria2://u-1@h:443/?insecure=0&sni=&mport=443%2C20000-30000#");
    // Version gate for records of type "hysteria" only.
    EXPECT_FALSE(build(R"({"type":"hysteria","host":"h","port":443,"version":1})"));
    // The type is compared without regard to case, and a missing version is refused like version 1
    // or a version that is no number.
    EXPECT_FALSE(build(R"({"type":"Hysteria","host":"h","port":443})"));
    EXPECT_FALSE(build(R"({"type":"hysteria","host":"h","port":443,"version":"x"})"));
    EXPECT_EQ(build(R"({"type":"hysteria","host":"h","port":443,"version":"2"})"),
              "hysteria2://u-1@h:443/?insecure=0&sni=#");
    EXPECT_TRUE(build(R"({"type":"hysteria2","host":"h","port":443,"version":1})"));
}

TEST(V2BoardBuilders, Shadowsocks) {
    // The part before @ is method and password joined by a colon, in base64url; without a cipher
    // the method is aes-256-gcm. The ; and = of the plugin options stay plain here, while the path
    // in them is escaped. Nested obfs_settings are read key by key: when they have no path, it
    // comes from the flat obfs-path, /f. With no path in either place, as in the last case, it is
    // /.
    runBuildCases({
        {"plain", Shadowsocks::_buildUriV2Board, R"({"host":"s.example","port":8388,"name":"S","network":"tcp"})",
         "ss://" + b64url("aes-256-gcm:u-1") + "@s.example:8388#S"},
        {"simple-obfs over HTTP", Shadowsocks::_buildUriV2Board,
         R"({"host":"s","port":1,"cipher":"chacha20-ietf-poly1305","obfs":"http","obfs-host":"o.example","obfs-path":"/p"})",
         "ss://" + b64url("chacha20-ietf-poly1305:u-1") + "@s:1?plugin=obfs-local;obfs=http;obfs-host=o.example;path=%2Fp#"},
        // The stock panel nests the obfuscation host and path.
        {"simple-obfs settings nested", Shadowsocks::_buildUriV2Board,
         R"({"host":"s","port":1,"obfs":"http","obfs_settings":{"host":"n.example","path":"/n"}})",
         "ss://" + b64url("aes-256-gcm:u-1") + "@s:1?plugin=obfs-local;obfs=http;obfs-host=n.example;path=%2Fn#"},
        {"simple-obfs nested settings without a path", Shadowsocks::_buildUriV2Board,
         R"({"host":"s","port":1,"obfs":"http","obfs_settings":{"host":"n.example"},"obfs-path":"/f"})",
         "ss://" + b64url("aes-256-gcm:u-1") + "@s:1?plugin=obfs-local;obfs=http;obfs-host=n.example;path=%2Ff#"},
        {"network http with a Host", Shadowsocks::_buildUriV2Board,
         R"({"host":"s","port":1,"network":"http","networkSettings":{"Host":"h.example"}})",
         "ss://" + b64url("aes-256-gcm:u-1") + "@s:1?plugin=obfs-local;obfs=tls;obfs-host=h.example;path=%2F#"},
    });
    // The user information never holds "=", "+" or "/".
    const QString link = Shadowsocks::_buildUriV2Board("\xff\xfe?>", json{{"host", "h"}, {"port", 1}});
    EXPECT_FALSE(link.mid(5).section('@', 0, 0).contains(QRegularExpression("[=+/]"))) << link.toStdString();
}

TEST(V2BoardBuilders, DerivePassword) {
    // 32 hexadecimal digits and a tail, longer than both key lengths, so that the cuts at 16 and
    // 32 characters show.
    const QString uuid = "0123456789abcdef0123456789abcdef-tail";
    // A cipher such as aes-256-gcm, without the 2022- prefix, takes the uuid unchanged as the
    // password; the time has no part in it.
    EXPECT_EQ(Shadowsocks::derivePassword("aes-256-gcm", uuid, 1700000000), uuid);
    EXPECT_EQ(Shadowsocks::derivePassword("2022-blake3-aes-128-gcm", "", 1), "");
    // The first part comes from the MD5 of the time written in decimal. Its hexadecimal text is
    // used as characters and not decoded: 32 characters, of which 16 are taken for the short key.
    const QString md5 = QCryptographicHash::hash("1700000000", QCryptographicHash::Md5).toHex();
    const auto b64 = [](const QString &s) { return QString::fromLatin1(s.toUtf8().toBase64()); };
    const QString short16 = Shadowsocks::derivePassword("2022-blake3-aes-128-gcm", uuid, 1700000000);
    EXPECT_EQ(short16, b64(md5.left(16)) + ":" + b64(uuid.left(16)));
    // 16 bytes make 24 base64 characters with padding, and the 32 bytes of the long key make 44.
    EXPECT_EQ(short16.section(':', 0, 0).size(), 24);
    // The time may be a number or text: both lead to the same MD5.
    const QString long32 = Shadowsocks::derivePassword("2022-blake3-chacha20-poly1305", uuid, "1700000000");
    EXPECT_EQ(long32, b64(md5) + ":" + b64(uuid.left(32)));
    EXPECT_EQ(long32.section(':', 1, 1).size(), 44);
    // A uuid shorter than the key length is used whole.
    EXPECT_EQ(Shadowsocks::derivePassword("2022-blake3-aes-256-gcm", "abc", nullptr).section(':', 1, 1), b64("abc"));
}

// Here the settings lie under protocol_settings, and a password in the record replaces the uuid:
// xp stands in the link instead of u-1.
TEST(XboardBuilders, Vless) {
    // mode is multi unless the network is xhttp, which takes its own mode or auto. allowInsecure
    // is written when on, so 0 leaves no key. The fingerprint may be text or a map. An xhttp
    // record without a host in its network settings takes the record's host, and an empty extra
    // map is left out. h2 is written as type=http, its hosts joined with a comma, %2C. A kcp
    // header that is no map gives headerType=none.
    runBuildCases({
        {"TLS with insecure, ws", Vless::_buildUriXboard,
         R"({"host":"x.example","port":443,"name":"X","password":"xp","protocol_settings":{"tls":1,"network":"ws",
             "utls":{"fingerprint":"safari"},"tls_settings":{"server_name":"xs","allow_insecure":true},
             "network_settings":{"path":"/w","headers":{"Host":"wh"}}}})",
         "vless://xp@x.example:443?mode=multi&security=tls&encryption=none&type=ws&fp=safari&sni=xs&allowInsecure=1"
         "&path=%2Fw&host=wh#X"},
        {"no TLS, no settings", Vless::_buildUriXboard, R"({"host":"x.example","port":443,"name":"X"})",
         "vless://u-1@x.example:443?mode=multi&encryption=none&type=tcp#X"},
        {"allow_insecure 0 gives no key; encryption enabled", Vless::_buildUriXboard,
         R"({"host":"x","port":1,"protocol_settings":{"tls":"1","tls_settings":{"allow_insecure":0},
             "encryption":{"enabled":1,"encryption":"mlkem768x25519plus.native.1rtt.k"}}})",
         "vless://u-1@x:1?mode=multi&security=tls&encryption=mlkem768x25519plus.native.1rtt.k&type=tcp#"},
        {"REALITY with xhttp and extra", Vless::_buildUriXboard,
         R"({"host":"x.example","port":443,"name":"X","protocol_settings":{"tls":2,"network":"xhttp","utls":"chrome",
             "reality_settings":{"public_key":"P","short_id":"S","server_name":"r"},
             "network_settings":{"path":"/x","mode":"packet-up","extra":{"a":1}}}})",
         "vless://u-1@x.example:443?mode=packet-up&security=reality&encryption=none&type=xhttp&pbk=P&sid=S&sni=r"
         "&servername=r&spx=%2F&fp=chrome&path=%2Fx&host=x.example&extra=%7B%22a%22%3A1%7D#X"},
        {"xhttp with an empty extra map", Vless::_buildUriXboard,
         R"({"host":"x","port":1,"protocol_settings":{"network":"xhttp","network_settings":{"host":"nh","extra":{}}}})",
         "vless://u-1@x:1?mode=auto&encryption=none&type=xhttp&host=nh#"},
        {"kcp with a header kind", Vless::_buildUriXboard,
         R"({"host":"x","port":1,"protocol_settings":{"network":"kcp","network_settings":{"header":{"type":"wechat-video"},"seed":"sd"}}})",
         "vless://u-1@x:1?mode=multi&encryption=none&type=kcp&headerType=wechat-video&seed=sd#"},
        {"kcp without a header map", Vless::_buildUriXboard,
         R"({"host":"x","port":1,"protocol_settings":{"network":"kcp","network_settings":{"header":"x"}}})",
         "vless://u-1@x:1?mode=multi&encryption=none&type=kcp&headerType=none#"},
        {"h2 with a host list", Vless::_buildUriXboard,
         R"({"host":"x","port":1,"protocol_settings":{"network":"h2","network_settings":{"path":"/h","host":["a","b"]}}})",
         "vless://u-1@x:1?mode=multi&encryption=none&type=http&path=%2Fh&host=a%2Cb#"},
    });
}

TEST(XboardBuilders, Vmess) {
    // Unlike V2Board's JSON this one has no scy, and sni and fp appear when there is a value for
    // them. For grpc the type field repeats the network name and path holds the service name.
    EXPECT_EQ(Vmess::_buildUriXboard(kUuid, json::parse(R"({"host":"m.example","port":443,"name":"M",
        "protocol_settings":{"tls":1,"network":"grpc","tls_settings":{"server_name":"ms"},"utls":"chrome",
        "network_settings":{"serviceName":"gs"}}})")),
              vmessLink(R"({"v":"2","ps":"M","add":"m.example","port":"443","id":"u-1","aid":"0","net":"grpc",)"
                        R"("type":"grpc","host":"","path":"gs","tls":"tls","sni":"ms","fp":"chrome"})"));
    // protocol_settings that are text count as empty, which leaves the defaults: tcp, type none
    // and no TLS.
    EXPECT_EQ(Vmess::_buildUriXboard(kUuid, json::parse(R"({"host":"m","port":1,"protocol_settings":"none"})")),
              vmessLink(R"({"v":"2","ps":"","add":"m","port":"1","id":"u-1","aid":"0","net":"tcp",)"
                        R"("type":"none","host":"","path":"","tls":""})"));
    // For tcp the type comes from the header. An empty path list gives /, the Host list gives its
    // entry, and the password takes the place of the id.
    EXPECT_EQ(Vmess::_buildUriXboard(kUuid, json::parse(R"({"host":"m","port":1,"password":"pw","protocol_settings":
        {"network":"tcp","network_settings":{"header":{"type":"http","request":{"path":[],"headers":{"Host":["hh"]}}}}}})")),
              vmessLink(R"({"v":"2","ps":"","add":"m","port":"1","id":"pw","aid":"0","net":"tcp",)"
                        R"("type":"http","host":"hh","path":"/","tls":""})"));
    // Without a Host header the record's host m is used. tls "1" as text turns TLS on.
    EXPECT_EQ(Vmess::_buildUriXboard(kUuid, json::parse(R"({"host":"m","port":1,"protocol_settings":
        {"network":"httpupgrade","tls":"1","network_settings":{"path":"/u"}}})")),
              vmessLink(R"({"v":"2","ps":"","add":"m","port":"1","id":"u-1","aid":"0","net":"httpupgrade",)"
                        R"("type":"httpupgrade","host":"m","path":"/u","tls":"tls"})"));
}

TEST(XboardBuilders, TrojanAnyTlsHysteria2Shadowsocks) {
    runBuildCases({
        {"trojan without tls: insecure false, no type", Trojan::_buildUriXboard,
         R"({"host":"t.example","port":443,"name":"T","protocol_settings":{"network":"tcp"}})",
         "trojan://u-1@t.example:443?allowInsecure=false#T"},
        {"trojan REALITY", Trojan::_buildUriXboard,
         R"({"host":"t","port":1,"protocol_settings":{"tls":2,"utls":"ios",
             "reality_settings":{"public_key":"P","short_id":"S","server_name":"r"}}})",
         "trojan://u-1@t:1?security=reality&pbk=P&sid=S&sni=r&fp=ios#"},
        {"trojan grpc with SNI", Trojan::_buildUriXboard,
         R"({"host":"t","port":1,"password":"p#w","protocol_settings":{"network":"grpc",
             "tls_settings":{"server_name":"ts","allow_insecure":1},"network_settings":{"serviceName":"g"}}})",
         "trojan://p%23w@t:1?allowInsecure=true&peer=ts&sni=ts&type=grpc&serviceName=g#"},
        {"trojan xhttp with extra", Trojan::_buildUriXboard,
         R"({"host":"t","port":1,"protocol_settings":{"network":"xhttp","network_settings":{"extra":{"b":[1]}}}})",
         "trojan://u-1@t:1?allowInsecure=false&type=xhttp&host=t&mode=auto&extra=%7B%22b%22%3A%5B1%5D%7D#"},
        {"anytls", AnyTls::_buildUriXboard,
         R"({"host":"a.example","port":443,"name":"A","protocol_settings":{"tls":{"server_name":"as","allow_insecure":1}}})",
         "anytls://u-1@a.example:443?sni=as&insecure=1#A"},
        {"anytls without tls", AnyTls::_buildUriXboard, R"({"host":"a","port":1,"password":"x"})",
         "anytls://x@a:1?insecure=0#"},
        {"hysteria2 with obfs and ports", Hysteria2::_buildUriXboard,
         R"({"type":"hysteria","host":"h.example","port":443,"name":"H","password":"xp","ports":"20000-30000",
             "protocol_settings":{"tls":{"server_name":"hs"},"obfs":{"open":1,"password":"op"}}})",
         "hysteria2://xp@h.example:443?sni=hs&insecure=0&obfs=salamander&obfs-password=op&mport=20000-30000#H"},
        {"hysteria2 with obfs closed", Hysteria2::_buildUriXboard,
         R"({"host":"h","port":443,"protocol_settings":{"tls":{"allow_insecure":true},"obfs":{"open":false,"password":"op"}}})",
         "hysteria2://u-1@h:443?insecure=1#"},
        {"shadowsocks with plugin", Shadowsocks::_buildUriXboard,
         R"({"host":"s","port":1,"name":"S","password":"k:1","protocol_settings":{"cipher":"2022-blake3-aes-128-gcm",
             "plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=a&b"}})",
         "ss://" + b64url("2022-blake3-aes-128-gcm:k:1") + "@s:1/?plugin=obfs-local;obfs%3Dhttp%3Bobfs-host%3Da%26b#S"},
        {"shadowsocks plugin without options", Shadowsocks::_buildUriXboard,
         R"({"host":"s","port":1,"protocol_settings":{"plugin":"obfs-local","plugin_opts":""}})",
         "ss://" + b64url("aes-256-gcm:u-1") + "@s:1#"},
    });
}

TEST_F(BackendGuard, BackendChoice) {
    const json record = json::parse(R"({"host":"x","port":1,"type":"vless"})");
    const QString xboard = Vless::_buildUriXboard(kUuid, record);
    const QString v2board = Vless::_buildUriV2Board(kUuid, record);
    // If both dialects gave the same link, the comparisons below could not tell which builder ran.
    ASSERT_NE(xboard, v2board);
    ProtoUtils::setBackendTypeForTesting(QStringLiteral("XBoard"));
    EXPECT_EQ(Vless::buildUri(kUuid, record), xboard);
    EXPECT_EQ(SingboxSubscription::_nativeToUri(kUuid, record), xboard);
    // The name has to match exactly: xboard in small letters, another name and no value at all
    // give the V2Board link.
    for (const std::optional<QString> &backend :
         {std::optional<QString>("XiaoV2Board"), std::optional<QString>("V2Board"), std::optional<QString>("xboard"),
          std::optional<QString>()}) {
        ProtoUtils::setBackendTypeForTesting(backend);
        EXPECT_EQ(Vless::buildUri(kUuid, record), v2board) << backend.value_or("<absent>").toStdString();
    }
    // The built-in table says XiaoV2Board.
    ProtoUtils::resetBackendTypeForTesting();
    EXPECT_EQ(Vless::buildUri(kUuid, record), v2board);
}

TEST_F(BackendGuard, NativeToUriChoosesTheBuilderByType) {
    ProtoUtils::setBackendTypeForTesting(QStringLiteral("V2Board"));
    const auto uri = [](const char *record) { return SingboxSubscription::_nativeToUri(kUuid, json::parse(record)); };
    // A record gives no link when host or port is missing or empty, or when the type is missing or
    // unknown.
    EXPECT_FALSE(uri(R"({"type":"vless","port":1})"));
    EXPECT_FALSE(uri(R"({"type":"vless","host":"","port":1})"));
    EXPECT_FALSE(uri(R"({"type":"vless","host":"h","port":""})"));
    EXPECT_FALSE(uri(R"({"type":"vless","host":"h"})"));
    EXPECT_FALSE(uri(R"({"type":"tuic","host":"h","port":1})"));
    EXPECT_FALSE(uri(R"({"host":"h","port":1})"));
    // Types are compared without regard to case, and ss is another name for shadowsocks, as hy2 is
    // for hysteria2 below.
    EXPECT_TRUE(uri(R"({"type":"SS","host":"h","port":1})")->startsWith("ss://"));
    EXPECT_TRUE(uri(R"({"type":"shadowsocks","host":"h","port":1})")->startsWith("ss://"));
    EXPECT_TRUE(uri(R"({"type":"VMess","host":"h","port":1})")->startsWith("vmess://"));
    EXPECT_TRUE(uri(R"({"type":"trojan","host":"h","port":1})")->startsWith("trojan://"));
    EXPECT_TRUE(uri(R"({"type":"hy2","host":"h","port":1})")->startsWith("hysteria2://"));
    EXPECT_TRUE(uri(R"({"type":"hysteria","host":"h","port":1,"version":2})")->startsWith("hysteria2://"));
    // The refusal by Hysteria2's builder comes through as an optional without a value, and not as
    // an empty link.
    EXPECT_FALSE(uri(R"({"type":"hysteria","host":"h","port":1,"version":1})"));
    EXPECT_TRUE(uri(R"({"type":"anytls","host":"h","port":1})")->startsWith("anytls://"));
}

// Values with the characters that delimit link parts survive builder -> parser.
TEST(RoundTrip, HostileValuesSurvive) {
    // Together these values hold characters that end or split a part of a link, such as &, #, @
    // and ?, and a % and + that would change if they were encoded or decoded once too often.
    const QString name = "a&b#c+d%e f/é?=";
    const QString sni = "s&n#i+%?.example";
    const QString path = "/p?x=1&y=#z+%";
    const QString password = "p@ss:w/rd#&+% ";
    const json base = {{"host", "Host.Example"}, {"port", 8443}, {"name", name.toStdString()}};

    {  // V2Board VLESS ws with TLS
        json r = base;
        r["tls"] = 1;
        r["network"] = "ws";
        r["tls_settings"] = {{"server_name", sni.toStdString()}};
        r["network_settings"] = {{"path", path.toStdString()}, {"headers", {{"Host", "h&h"}}}};
        // The password is passed as the user id to put @, : and / in front of the link's own @,
        // where unescaped they would move the borders of the host.
        const auto node = Vless::parseUri(Vless::_buildUriV2Board(password, r));
        ASSERT_TRUE(node);
        EXPECT_EQ((*node)["name"], name.toStdString());
        EXPECT_EQ((*node)["address"], "host.example");
        EXPECT_EQ((*node)["port"], 8443);
        EXPECT_EQ((*node)["uuid"], password.toStdString());
        // Parameters of the link come back under rawConfig, already decoded; name, address, port
        // and uuid stand beside it.
        EXPECT_EQ((*node)["rawConfig"]["sni"], sni.toStdString());
        EXPECT_EQ((*node)["rawConfig"]["path"], path.toStdString());
        EXPECT_EQ((*node)["rawConfig"]["host"], "h&h");
        EXPECT_EQ((*node)["rawConfig"]["type"], "ws");
        EXPECT_EQ((*node)["rawConfig"]["security"], "tls");
    }
    {  // XBoard VLESS with a password of its own
        json r = base;
        r["password"] = password.toStdString();
        r["protocol_settings"] = {{"tls", 1}, {"tls_settings", {{"server_name", sni.toStdString()}}}};
        const auto node = Vless::parseUri(Vless::_buildUriXboard("", r));
        ASSERT_TRUE(node);
        EXPECT_EQ((*node)["uuid"], password.toStdString());
        EXPECT_EQ((*node)["rawConfig"]["sni"], sni.toStdString());
        EXPECT_EQ((*node)["name"], name.toStdString());
    }
    {  // Trojan, both dialects
        json r = base;
        r["server_name"] = sni.toStdString();
        r["network"] = "ws";
        r["network_settings"] = {{"path", path.toStdString()}};
        // The same values where each dialect keeps them: V2Board has the server name in the record
        // itself, XBoard in tls_settings under protocol_settings. Both links then have to pass the
        // same checks.
        json x = base;
        x["protocol_settings"] = {{"network", "ws"},
                                  {"network_settings", {{"path", path.toStdString()}}},
                                  {"tls_settings", {{"server_name", sni.toStdString()}}}};
        const QStringList links = {Trojan::_buildUriV2Board(password, r), Trojan::_buildUriXboard(password, x)};
        for (const QString &link : links) {
            SCOPED_TRACE(link.toStdString());
            const auto node = Trojan::parseUri(link);
            ASSERT_TRUE(node);
            EXPECT_EQ((*node)["rawConfig"]["password"], password.toStdString());
            EXPECT_EQ((*node)["rawConfig"]["sni"], sni.toStdString());
            EXPECT_EQ((*node)["rawConfig"]["path"], path.toStdString());
            EXPECT_EQ((*node)["name"], name.toStdString());
        }
    }
    {  // Hysteria 2 V2Board: SNI, obfuscation password and port list
        json r = base;
        r["type"] = "hysteria2";
        r["port"] = "443,20000-30000";
        r["server_name"] = sni.toStdString();
        r["obfs"] = "salamander";
        r["obfs_password"] = password.toStdString();
        // The type hysteria2 is not subject to the version check, so the optional holds a link and
        // can be dereferenced.
        const auto node = Hysteria2::parseUri(*Hysteria2::_buildUriV2Board(password, r));
        ASSERT_TRUE(node);
        EXPECT_EQ((*node)["port"], 443);
        EXPECT_EQ((*node)["rawConfig"]["password"], password.toStdString());
        EXPECT_EQ((*node)["rawConfig"]["sni"], sni.toStdString());
        EXPECT_EQ((*node)["rawConfig"]["obfs_password"], password.toStdString());
        EXPECT_EQ((*node)["rawConfig"]["mport"], "443,20000-30000");
        EXPECT_EQ((*node)["name"], name.toStdString());
    }
    {  // AnyTLS, both dialects
        json r = base;
        r["server_name"] = sni.toStdString();
        const auto v2 = AnyTls::parseUri(AnyTls::_buildUriV2Board(password, r));
        ASSERT_TRUE(v2);
        EXPECT_EQ((*v2)["rawConfig"]["password"], password.toStdString());
        EXPECT_EQ((*v2)["rawConfig"]["sni"], sni.toStdString());
        json x = base;
        // AnyTLS reads the server name from the map tls, unlike Trojan and VLESS, where tls is a
        // number and the name lies in tls_settings.
        x["protocol_settings"] = {{"tls", {{"server_name", sni.toStdString()}}}};
        const auto xb = AnyTls::parseUri(AnyTls::_buildUriXboard(password, x));
        ASSERT_TRUE(xb);
        EXPECT_EQ((*xb)["rawConfig"]["password"], password.toStdString());
        EXPECT_EQ((*xb)["rawConfig"]["sni"], sni.toStdString());
        EXPECT_EQ((*xb)["name"], name.toStdString());
    }
    {  // Shadowsocks: plugin options, both dialects
        json r = base;
        r["obfs"] = "http";
        r["obfs-host"] = "o&b#f+%.example";
        r["obfs-path"] = path.toStdString();
        const auto v2 = Shadowsocks::parseUri(Shadowsocks::_buildUriV2Board(password, r));
        ASSERT_TRUE(v2);
        // The password has a colon of its own, so the text method:password has to be divided at
        // the first colon and no later one.
        EXPECT_EQ((*v2)["rawConfig"]["password"], password.toStdString());
        EXPECT_EQ((*v2)["rawConfig"]["plugin"], "obfs-local");
        // The options come back as one decoded text. The path in it holds & and # but no ;, so the
        // division between options remains clear.
        EXPECT_EQ((*v2)["rawConfig"]["plugin_opts"], ("obfs=http;obfs-host=o&b#f+%.example;path=" + path).toStdString());
        EXPECT_EQ((*v2)["name"], name.toStdString());
        json x = base;
        x["password"] = password.toStdString();
        x["protocol_settings"] = {{"plugin", "v2ray-plugin"}, {"plugin_opts", "host=a&b;path=/x#y"}};
        const auto xb = Shadowsocks::parseUri(Shadowsocks::_buildUriXboard("", x));
        ASSERT_TRUE(xb);
        EXPECT_EQ((*xb)["rawConfig"]["password"], password.toStdString());
        EXPECT_EQ((*xb)["rawConfig"]["plugin"], "v2ray-plugin");
        EXPECT_EQ((*xb)["rawConfig"]["plugin_opts"], "host=a&b;path=/x#y");
        EXPECT_EQ((*xb)["name"], name.toStdString());
    }
    {  // VMess, both dialects, IPv6 host
        json r = base;
        r["host"] = "2001:db8::1";
        // Both builders get the same record. Without protocol_settings XBoard's uses its defaults,
        // which is enough because the checks cover fields both dialects write.
        for (const QString &link : {Vmess::_buildUriV2Board(password, r), Vmess::_buildUriXboard(password, r)}) {
            const auto node = Vmess::parseUri(link);
            ASSERT_TRUE(node);
            EXPECT_EQ((*node)["uuid"], password.toStdString());
            EXPECT_EQ((*node)["address"], "2001:db8::1");
            EXPECT_EQ((*node)["port"], 8443);
            EXPECT_EQ((*node)["name"], name.toStdString());
        }
    }
}

TEST(RoundTrip, IpV6HostsParseBack) {
    // Capital letters in the address check that an IPv6 host comes back in small letters, and
    // without the brackets that the link needs to separate it from the port.
    const json r = {{"host", "2001:DB8::1"}, {"port", 443}};
    for (const QString &link : {Vless::_buildUriV2Board("id", r), Trojan::_buildUriV2Board("pw", r),
                                AnyTls::_buildUriXboard("pw", r), Shadowsocks::_buildUriV2Board("id", r)}) {
        const auto node = SingboxSubscription::_parseNodeUri(link);
        ASSERT_TRUE(node) << link.toStdString();
        EXPECT_EQ((*node)["address"], "2001:db8::1");
    }
}

TEST(RoundTrip, EmptyUuidOnV2Board) {
    const json base = {{"host", "h"}, {"port", 443}};
    // These builders still write a link when there is no id; it is the parsers that refuse it, as
    // nothing stands before the @.
    EXPECT_FALSE(Vless::parseUri(Vless::_buildUriV2Board("", base)));
    EXPECT_FALSE(Trojan::parseUri(Trojan::_buildUriV2Board("", base)));
    EXPECT_FALSE(AnyTls::parseUri(AnyTls::_buildUriV2Board("", base)));
    EXPECT_FALSE(Hysteria2::parseUri(*Hysteria2::_buildUriV2Board("", base)));
    // VMess carries the id inside its JSON, and there the parser accepts an empty one.
    EXPECT_TRUE(Vmess::parseUri(Vmess::_buildUriV2Board("", base)));
    // Shadowsocks: the password is empty, the user information still holds "method:".
    const auto ss = Shadowsocks::parseUri(Shadowsocks::_buildUriV2Board("", base));
    ASSERT_TRUE(ss);
    EXPECT_EQ((*ss)["rawConfig"]["password"], "");
}

// The configuration builder: node outbounds, user entries and the parts of the document
// that depend on the options.
#include "coreconfig_support.h"

#include "services/singbox/json_text_writer.h"
#include "services/singbox/parallel_chunks.h"
#include "services/singbox/protocols/hysteria2.h"
#include "services/singbox/protocols/outbound_utils.h"
#include "services/singbox/singbox_errors.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "support/test_env.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace coreconfig_test;
using B = SingboxConfigBuilder;

namespace {

// Builds one node record under the fixed tag "t" and hands back a null Json when the builder
// refuses the node. Indexing that temporary null by a key gives null again, so a refusal shows up
// in the tests below as an ordinary mismatch and not as a crash.
Json outboundOf(const std::string &nodeJson) {
    auto o = B::_buildOutboundFromNode(Json::parse(nodeJson), QStringLiteral("t"));
    return o ? *o : Json();
}

// Keyed by tag so that a test can look up an outbound without knowing its place. When two
// outbounds share a tag the later one replaces the earlier, so duplicates can't be seen through
// this map.
Json outboundsByTag(const Json &doc) {
    Json map = Json::object();
    for (const auto &o : doc["outbounds"]) map[o["tag"].get<std::string>()] = o;
    return map;
}

// Turns a JSON list into a QStringList for comparison. An entry that isn't a string makes get
// throw, which fails the calling test.
QStringList strings(const Json &list) {
    QStringList out;
    for (const auto &v : list) out << QString::fromStdString(v.get<std::string>());
    return out;
}

} // namespace

// Covers how a record picks its protocol and where its basic fields come from. A missing protocol
// and the unlisted "socks" both end as vless, "SS" is matched without regard to case, and a value
// found only in rawConfig stands in for one the record lacks.
TEST(NodeOutbounds, DispatchPortsAndFallback) {
    const std::string uuid = std::string("\"uuid\":\"") + kUuid1 + "\"";
    EXPECT_EQ(outboundOf("{\"address\":\"a\"," + uuid + "}")["type"], "vless");
    EXPECT_EQ(outboundOf(R"({"protocol":"SS","address":"a","rawConfig":{"password":"p"}})")["type"], "shadowsocks");
    const Json socks = outboundOf("{\"protocol\":\"socks\",\"address\":\"a\"," + uuid + "}");
    // Comparing the whole dump fixes the member order as well as the values, and proves that a
    // bare node gets no tls, transport or flow member.
    EXPECT_EQ(socks.dump(), std::string(R"({"type":"vless","tag":"t","server":"a","server_port":443,"uuid":")") +
                                kUuid1 + R"(","domain_resolver":"dns-local"})");
    // A port given as text is converted to a number: "8443" becomes 8443, while "abc" can't be
    // read and gives the default 443.
    EXPECT_EQ(outboundOf("{\"port\":\"8443\"," + uuid + "}")["server_port"], 8443);
    EXPECT_EQ(outboundOf("{\"port\":\"abc\"," + uuid + "}")["server_port"], 443);
    EXPECT_EQ(outboundOf("{\"rawConfig\":{\"port\":2096,\"address\":\"r\"}," + uuid + "}")["server_port"], 2096);
    EXPECT_EQ(outboundOf("{\"rawConfig\":{\"port\":2096,\"address\":\"r\"}," + uuid + "}")["server"], "r");
    EXPECT_EQ(outboundOf(R"({"protocol":"vless","rawConfig":{"id":"x-id"}})")["uuid"], "x-id");
}

TEST(NodeOutbounds, TlsRealityAndFlow) {
    const std::string base = std::string(R"({"protocol":"vless","address":"s","uuid":")") + kUuid1 + "\",";
    const Json reality = outboundOf(base + R"("rawConfig":{"security":"reality","pbk":")" + kRealityKey +
                                    R"(","sid":"ab","fp":"ios"}})");
    EXPECT_EQ(reality["tls"]["reality"].dump(),
              std::string(R"({"enabled":true,"public_key":")") + kRealityKey + R"(","short_id":"ab"})");
    EXPECT_EQ(reality["tls"]["utls"].dump(), R"({"enabled":true,"fingerprint":"ios"})");
    // No sni was given, so the server name falls back to the address "s". The next case shows that
    // an sni which is present but empty doesn't take this fallback.
    EXPECT_EQ(reality["tls"]["server_name"], "s");

    // Without fp the utls object is still written, switched off and with "chrome" as its
    // fingerprint.
    const Json noFp = outboundOf(base + R"("rawConfig":{"security":"tls","sni":""}})");
    EXPECT_EQ(noFp["tls"]["utls"].dump(), R"({"enabled":false,"fingerprint":"chrome"})");
    EXPECT_EQ(noFp["tls"]["server_name"], ""); // present, even when empty
    EXPECT_FALSE(noFp["tls"].contains("reality"));
    // TLS can be asked for by a boolean tls or by security_type as well as by security. In the
    // third case type is "tcp", which names a transport, so it mustn't turn TLS on.
    EXPECT_TRUE(outboundOf(base + R"("rawConfig":{"tls":true}})").contains("tls"));
    EXPECT_TRUE(outboundOf(base + R"("rawConfig":{"security_type":"tls"}})").contains("tls"));
    EXPECT_FALSE(outboundOf(base + R"("rawConfig":{"type":"tcp"}})").contains("tls"));
    EXPECT_FALSE(outboundOf(base + R"("rawConfig":{"flow":""}})").contains("flow"));
    // The JSON boolean true under skip-cert-verify turns insecure on, but the text "true" under
    // allowInsecure leaves it off: the string isn't converted.
    EXPECT_TRUE(outboundOf(base + R"("rawConfig":{"skip-cert-verify":true,"security":"tls"}})")["tls"]["insecure"]);
    EXPECT_FALSE(outboundOf(base + R"("rawConfig":{"allowInsecure":"true","security":"tls"}})")["tls"]["insecure"]);
}

TEST(NodeOutbounds, VmessTlsAndHeaderTransport) {
    const std::string base = std::string(R"({"protocol":"vmess","address":"s","uuid":")") + kUuid1 + "\",";
    // In these vmess records tls is a text, and the empty text means that TLS is off.
    EXPECT_FALSE(outboundOf(base + R"("rawConfig":{"tls":"","net":"tcp"}})").contains("tls"));
    // With no sni, the vmess server name is taken from host, "h.example", and not from the address
    // "s".
    const Json hostSni = outboundOf(base + R"("rawConfig":{"tls":"tls","host":"h.example"}})");
    EXPECT_EQ(hostSni["tls"].dump(), R"({"enabled":true,"server_name":"h.example","insecure":false})");
    // The record's own alterId goes before aid in rawConfig: 4 wins over 1. With neither present
    // the value is written as 0.
    EXPECT_EQ(outboundOf(base + R"("alterId":4,"rawConfig":{"aid":1}})")["alter_id"], 4);
    EXPECT_EQ(outboundOf(base + R"("rawConfig":{}})")["alter_id"], 0);
    // For vmess, net "tcp" with type "http" means the HTTP header disguise and becomes an http
    // transport. The path defaults to "/", an empty host is left out, and a single host is wrapped
    // in a list, as the next case shows.
    const Json header = outboundOf(base + R"("rawConfig":{"net":"tcp","type":"http","host":""}})");
    EXPECT_EQ(header["transport"].dump(), R"({"type":"http","path":"/"})");
    const Json headerHost = outboundOf(base + R"("rawConfig":{"net":"tcp","type":"http","host":"a.b"}})");
    EXPECT_EQ(headerHost["transport"]["host"].dump(), R"(["a.b"])");
}

// Table of rawConfig texts and the exact transport each one gives. For ws a missing host writes no
// headers, while an empty host is kept as an empty Host header. For http a single host and a list
// both end as a list.
TEST(NodeOutbounds, Transports) {
    struct Case {
        const char *raw;
        const char *transport; // "" = none
    } cases[] = {
        {R"({"type":"ws"})", R"({"type":"ws","path":"/"})"},
        {R"({"type":"ws","host":""})", R"({"type":"ws","path":"/","headers":{"Host":""}})"},
        {R"({"type":"grpc","path":"svc"})", R"({"type":"grpc","service_name":"svc"})"},
        {R"({"type":"grpc"})", R"({"type":"grpc","service_name":""})"},
        {R"({"network":"h2","host":["a","b"]})", R"({"type":"http","host":["a","b"],"path":"/"})"},
        {R"({"type":"http","host":"a","path":"/p"})", R"({"type":"http","host":["a"],"path":"/p"})"},
        {R"({"type":"httpupgrade"})", ""},
        {R"({"type":"kcp"})", ""},
        {R"({"type":"tcp"})", ""},
        {R"({})", ""},
    };
    for (const auto &c : cases) {
        // A kind without a transport gives no value, which is turned into an empty string here so
        // that it can be compared with the "" of the table.
        const auto t = OutboundUtils::_buildTransportFromRaw(Json::parse(c.raw));
        EXPECT_EQ(t ? t->dump() : std::string(), c.transport) << c.raw;
    }
}

TEST(NodeOutbounds, ShadowsocksHysteriaAnyTls) {
    EXPECT_EQ(outboundOf(R"({"protocol":"shadowsocks","address":"s","rawConfig":{"password":"p"}})")["method"],
              "aes-256-gcm");
    // A port range in mport replaces the single port: server_port is absent and "20000-30000" is
    // written as "20000:30000". The empty obfs and the sni of two spaces count as not given, so
    // neither leaves a member behind.
    const Json hop = outboundOf(
        R"({"protocol":"hysteria2","address":"s","rawConfig":{"password":"p","mport":"20000-30000","obfs":"","sni":"  "}})");
    EXPECT_FALSE(hop.contains("server_port"));
    EXPECT_EQ(hop["server_ports"].dump(), R"(["20000:30000"])");
    EXPECT_FALSE(hop.contains("obfs"));
    EXPECT_EQ(hop["tls"].dump(), R"({"enabled":true,"insecure":false})");
    // Without a password in rawConfig, the hysteria2 password is taken from the record's uuid.
    EXPECT_EQ(outboundOf(R"({"protocol":"hysteria2","address":"s","uuid":"u"})")["password"], "u");
    const Json obfs = outboundOf(
        R"({"protocol":"hy2","address":"s","rawConfig":{"password":"p","obfs":"salamander","obfs-password":"o"}})");
    EXPECT_EQ(obfs["obfs"].dump(), R"({"type":"salamander","password":"o"})");

    // AnyTLS: REALITY turns uTLS on, and no transport is ever written.
    const Json any = outboundOf(std::string(R"({"protocol":"anytls","address":"s","rawConfig":{"password":"p",
        "security":"reality","pbk":")") + kRealityKey + R"(","type":"ws","path":"/x"}})");
    EXPECT_FALSE(any.contains("transport"));
    EXPECT_EQ(any["tls"]["utls"].dump(), R"({"enabled":true,"fingerprint":"chrome"})");
    // No sid was given, yet short_id is written as an empty text instead of being dropped. The
    // alpn list checked below is also a default, since the record doesn't name one.
    EXPECT_EQ(any["tls"]["reality"]["short_id"], "");
    EXPECT_EQ(any["tls"]["alpn"].dump(), R"(["h2","http/1.1"])");
}

// The text is split at commas and each piece is judged by itself, so "1000-2000,3000:3100,x" keeps
// its two good ranges and loses only "x". Dash and colon both separate bounds, a lone port becomes
// a range of one ("443:443"), and blanks and a null value add nothing.
TEST(NodeOutbounds, PortRanges) {
    EXPECT_EQ(Hysteria2::serverPortRanges(Json("20000-30000")), QStringList{"20000:30000"});
    EXPECT_EQ(Hysteria2::serverPortRanges(Json("443")), QStringList{"443:443"});
    EXPECT_EQ(Hysteria2::serverPortRanges(Json("1000-2000,3000:3100,x")), (QStringList{"1000:2000", "3000:3100"}));
    EXPECT_EQ(Hysteria2::serverPortRanges(Json(" , 5-6 ,")), QStringList{"5:6"});
    EXPECT_TRUE(Hysteria2::serverPortRanges(Json()).isEmpty());
    // A bound the core cannot read would make it refuse the whole document.
    EXPECT_TRUE(Hysteria2::serverPortRanges(Json("70000-80000")).isEmpty());
}

// Each record in the first table must give no outbound and also a reason, because the document
// builder logs that reason beside the node's name. The loops after it check the other side:
// accepted values reach the outbound exactly as given.
TEST(NodeOutbounds, NodesTheCoreWouldRefuseAreLeftOut) {
    const char *refused[] = {
        R"({"protocol":"vless","address":"s"})",
        R"({"protocol":"vmess","address":"s","uuid":""})",
        R"({"protocol":"trojan","address":"s","rawConfig":{"password":""}})",
        R"({"protocol":"anytls","address":"s","rawConfig":{}})",
        R"({"protocol":"shadowsocks","address":"s","rawConfig":{"method":"aes-128-gcm"}})",
        R"({"protocol":"hysteria2","address":"s","rawConfig":{}})",
        R"({"protocol":"wireguard","address":"s","rawConfig":{"private-key":"k"}})",
        R"({"protocol":"vless","address":"s","uuid":"u","port":70000})",
        R"({"protocol":"vless","address":"s","uuid":"u","port":0})",
        R"({"protocol":"vless","address":"s","uuid":"u","rawConfig":{"security":"reality"}})",
        R"({"protocol":"vless","address":"s","uuid":"u","rawConfig":{"security":"reality","pbk":"short"}})",
        // Values outside the core's lists, and a password missing where the method needs one.
        R"({"protocol":"vmess","address":"s","uuid":"u","rawConfig":{"scy":"unknown-cipher"}})",
        R"({"protocol":"vmess","address":"s","uuid":"u","rawConfig":{"scy":"AUTO"}})",
        R"({"protocol":"shadowsocks","address":"s","rawConfig":{"method":"unknown-cipher","password":"p"}})",
        R"({"protocol":"shadowsocks","address":"s","rawConfig":{"cipher":"aes-128-gcm-siv","password":"p"}})",
        R"({"protocol":"shadowsocks","address":"s","rawConfig":{"method":"","password":"p"}})",
        R"({"protocol":"shadowsocks","address":"s","rawConfig":{"method":"2022-blake3-aes-128-gcm"}})",
    };
    for (const char *node : refused) {
        QString reason;
        // The reason comes back through the third argument. It is declared inside the loop, so a
        // text left from the previous node can't satisfy the check.
        EXPECT_FALSE(B::_buildOutboundFromNode(Json::parse(node), "t", &reason).has_value()) << node;
        EXPECT_FALSE(reason.isEmpty()) << node;
    }
    // Every value the core lists is written; method "none" needs no password.
    for (const char *security : {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr", ""}) {
        // A braced list whose entries are pairs starting with a string becomes a JSON object, here
        // {"scy": ...}. The empty security in the list above is kept as "" and isn't replaced by
        // "auto".
        const Json raw = Json{{"scy", security}};
        const Json node = Json{{"protocol", "vmess"}, {"address", "s"}, {"uuid", "u"}, {"rawConfig", raw}};
        EXPECT_EQ(outboundOf(node.dump())["security"], security) << security;
    }
    for (const char *method : {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
                               "none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                               "xchacha20-ietf-poly1305", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb",
                               "aes-192-cfb", "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"}) {
        // The password is the same for every method, so this loop is about the method names alone.
        const Json raw = Json{{"method", method}, {"password", "p"}};
        const Json node = Json{{"protocol", "shadowsocks"}, {"address", "s"}, {"rawConfig", raw}};
        EXPECT_EQ(outboundOf(node.dump())["method"], method) << method;
    }
    // The password member is still written for method "none", as an empty text, even though the
    // record has none.
    const Json plain = outboundOf(R"({"protocol":"shadowsocks","address":"s","rawConfig":{"method":"none"}})");
    EXPECT_EQ(plain["method"], "none");
    EXPECT_EQ(plain["password"], "");
    // The trojan password falls back to the record's uuid.
    EXPECT_EQ(outboundOf(R"({"protocol":"trojan","address":"s","uuid":"pw"})")["password"], "pw");
}

// Walks a list of chained proxies through the reasons for dropping one. "x" has an unreadable
// port, "node-a" and "direct" use taken names, the second "p" repeats an earlier entry, and "s" is
// switched off. "r" stays because its enabled is the text "false", not the boolean.
TEST(UserEntries, ChainedProxies) {
    // The two sets do different jobs: reserved holds names a proxy may not take, detours holds
    // tags a proxy may dial through. "节点选择" is in the first only, so a detour to it isn't
    // accepted.
    const QSet<QString> reserved{"自动选择（推荐）", "节点选择", "direct", "block", "node-a"};
    const QSet<QString> detours{"自动选择（推荐）", "node-a"};
    const auto r = B::_buildChainProxyOutbounds(Json::parse(R"([
        {"name":"x","server":"s","port":"abc"},
        {"name":"node-a","server":"s","port":1},
        {"name":"direct","server":"s","port":1},
        {"name":"p","type":"HTTP","server":"s","port":1,"detour":" node-a "},
        {"name":"p","server":"s","port":2},
        {"name":"q","type":"socks5","server":"s","port":2,"detour":"p","password":" pw "},
        {"name":"r","server":"s","port":3,"detour":"节点选择","enabled":"false"},
        {"name":"s","server":"s","port":3,"enabled":false}
    ])"),
                                              reserved, detours);
    EXPECT_EQ(r.names, (QStringList{"p", "q", "r"}));
    // The type is lowercased and the detour trimmed, so " node-a " matches a known tag. In the
    // next entry the detour "p" isn't in the detours set and becomes the automatic group, while
    // the spaces around the password stay, since they may be part of it.
    EXPECT_EQ(r.outbounds[0].dump(), R"({"type":"http","tag":"p","server":"s","server_port":1,"detour":"node-a"})");
    EXPECT_EQ(r.outbounds[1].dump(),
              R"({"type":"socks","tag":"q","server":"s","server_port":2,"version":"5","password":" pw ","detour":"自动选择（推荐）"})");
    EXPECT_EQ(r.outbounds[2]["detour"], "自动选择（推荐）");
}

// Values are split at commas and line breaks, trimmed, and blank pieces dropped. The geoip rule,
// the blank value and the disabled rule leave nothing behind, so six entries give three rules.
// "proxy" is written as the selector's tag, and "block" becomes a reject action without an
// outbound.
TEST(UserEntries, RoutingRules) {
    const Json rules = B::_buildCustomRouteRules(Json::parse(R"([
        {"type":"domain_keyword","value":"one, two\n\n   three","outbound":"proxy"},
        {"type":"geoip","value":"cn"},
        {"type":"domain","value":"   "},
        {"type":"ip_cidr","value":"1.2.3.0/24","outbound":"block"},
        {"type":"domain_suffix","value":"x.y","outbound":"direct","enabled":false},
        {"type":"process_name","value":"a,b","outbound":"direct"}
    ])"));
    EXPECT_EQ(rules.dump(), R"([{"domain_keyword":["one","two","three"],"outbound":"节点选择"},)"
                            R"({"ip_cidr":["1.2.3.0/24"],"action":"reject"},)"
                            R"({"process_name":["a","b"],"outbound":"direct"}])");
}

class DocumentTest : public AppTest {};

TEST_F(DocumentTest, ModesRegionsAndOptions) {
    // Names are chosen to test region matching by plain substring: "Australia" contains "us" and
    // so lands in the US group. No name matches Japan, so that group must be missing and not
    // empty.
    const Json nodes = Json::array({vlessWsTls("hong kong 1", "a"), trojanNode("Australia 01", "b"),
                                    trojanNode("Network 02", "c"), shadowsocksNode("狮城坡", "d")});
    SingboxBuildOptions options = baseOptions();
    const Json normal = Json::parse(buildDocument("doc_regions", nodes, options).toStdString());
    // The map is const, and indexing a const Json by an absent key is undefined instead of giving
    // null. Check absence with contains, as is done for the Japanese group below.
    const Json byTag = outboundsByTag(normal);
    EXPECT_EQ(strings(byTag["香港优选"]["outbounds"]), QStringList{"hong kong 1"});
    EXPECT_EQ(strings(byTag["美国优选"]["outbounds"]), QStringList{"Australia 01"});
    EXPECT_EQ(strings(byTag["台湾优选"]["outbounds"]), QStringList{"Network 02"}); // "tw" inside the word
    EXPECT_EQ(strings(byTag["新加坡优选"]["outbounds"]), QStringList{"狮城坡"});
    EXPECT_FALSE(byTag.contains("日本优选"));
    // Groups follow their own fixed order, not that of the nodes: Taiwan comes before the US
    // although its node is listed after "Australia 01".
    EXPECT_EQ(strings(normal["outbounds"][0]["outbounds"]).mid(0, 5),
              (QStringList{"自动选择（推荐）", "香港优选", "台湾优选", "美国优选", "新加坡优选"}));
    EXPECT_EQ(normal["dns"]["rules"].size(), 1u);
    EXPECT_EQ(normal["route"]["rules"].size(), 4u);
    EXPECT_FALSE(normal["route"].contains("auto_detect_interface"));
    EXPECT_EQ(normal["inbounds"].size(), 1u);
    EXPECT_EQ(normal["inbounds"][0]["listen"], "127.0.0.1");
    EXPECT_EQ(normal["experimental"]["cache_file"]["path"],
              "/home/user/.local/share/com.ruvane.qelm/cache.db");

    // The same options object is changed and used again, so whatever baseOptions set still holds
    // for the second document.
    options.showRegionGroups = false;
    options.tunMode = true;
    options.allowLan = true;
    const QString text = buildDocument("doc_tun_lan", nodes, options);
    // Layout and escaping are checked on the raw text, because parsing would hide both.
    EXPECT_TRUE(text.contains(QStringLiteral("\n  \"log\": {\n    \"level\": \"warn\"\n  },")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"节点选择\""))); // UTF-8 as it is, not escaped
    const Json tun = Json::parse(text.toStdString());
    EXPECT_EQ(tun["outbounds"].size(), 2u + 4u + 2u); // no region group
    EXPECT_EQ(tun["dns"]["rules"].size(), 4u);
    EXPECT_EQ(tun["inbounds"][0]["tag"], "tun-in");
    EXPECT_EQ(tun["inbounds"][1]["listen"], "0.0.0.0");
    EXPECT_EQ(tun["route"]["auto_detect_interface"], true);
    // Shared on the LAN: loopback destinations are refused for the mixed inbound, right
    // before private addresses go direct; the site rule set's names are resolved and
    // checked again before they go direct (LanClientsCannotReachThisMachineByName).
    const Json &rules = tun["route"]["rules"];
    // An ASSERT and not an EXPECT, because the lines below index the list, and a shorter one must
    // stop the test first.
    ASSERT_EQ(rules.size(), 3u + 1u + 4u + 2u);
    EXPECT_EQ(rules[3]["inbound"].dump(), R"(["mixed-in"])");
    EXPECT_EQ(rules[3]["action"], "reject");
    EXPECT_EQ(rules[4]["ip_is_private"], true);

    QTemporaryDir dir;
    // Hands the finished text to the core's own check, which catches a document that has the
    // expected values but that the core doesn't accept.
    const CheckRun run = runCoreCheck(text, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
}

// Shared on the LAN, the mixed inbound refuses every destination that reaches this
// machine itself; everything else goes on to the usual rules.
TEST_F(DocumentTest, LanClientsCannotReachThisMachine) {
    SingboxBuildOptions options = baseOptions();
    options.allowLan = true;
    const Json doc = Json::parse(buildDocument("doc_lan", Json::array({trojanNode("a", "b")}), options).toStdString());
    // Each entry is a network address with its prefix length, the form parseSubnet returns and
    // isInSubnet takes.
    QList<QPair<QHostAddress, int>> refused;
    for (const auto &rule : doc["route"]["rules"]) {
        // Only rejects limited to exactly the mixed inbound are collected. A rule without an
        // inbound yields null here and is skipped, so a general reject can't make the test pass.
        if (rule.value("action", "") != "reject" || rule.value("inbound", Json()) != Json::array({"mixed-in"})) continue;
        for (const auto &cidr : rule["ip_cidr"]) refused << QHostAddress::parseSubnet(QString::fromStdString(cidr));
    }
    // With an empty list the second loop below would pass without testing anything.
    ASSERT_FALSE(refused.isEmpty());
    const auto isRefused = [&](const char *address) {
        const QHostAddress a(QString::fromLatin1(address));
        return std::any_of(refused.begin(), refused.end(), [&](const auto &subnet) { return a.isInSubnet(subnet); });
    };
    for (const char *address : {"127.0.0.1", "127.8.9.10", "0.0.0.0", "0.1.2.3", "::1", "::", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isRefused(address)) << address;
    for (const char *address : {"192.168.1.20", "10.0.0.1", "8.8.8.8", "::ffff:8.8.8.8", "2001:db8::1", "fe80::1"})
        EXPECT_FALSE(isRefused(address)) << address;
}

namespace {

// How the core routes one connection by the document's route rules: the first rule that
// matches decides; "resolve" gives a name its addresses and matching goes on. Within a
// rule the destination matches (names, addresses, rule sets) are alternatives and the
// other members all must hold. A member the model does not know fails the test.
struct Connection {
    std::string inbound;
    std::string host; // a name or an address
    // Compared with a rule's clash_mode member, so "global" lets a test choose the rules of that
    // mode.
    std::string mode = "rule";
};

struct Routed {
    std::string outcome;                 // the outbound, or "reject"
    // Stays empty for a literal address and for a name that no resolve rule has reached, which is
    // how the tests tell that nothing was looked up.
    std::vector<std::string> addresses;  // a name's addresses, once resolved
};

// The model's reading of ip_is_private. It includes loopback and the unspecified addresses, so a
// document that relied on this rule alone would send them direct.
bool isPrivate(const QHostAddress &a) {
    for (const char *net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16",
                            "0.0.0.0/8", "fc00::/7", "fe80::/10", "::1/128", "::/128"})
        if (a.isInSubnet(QHostAddress::parseSubnet(QLatin1String(net)))) return true;
    return false;
}

// Plays one connection through the route rules in order and returns the first decision, or the
// document's final outbound when no rule decides. The dns map takes the place of a resolver, and
// siteCn the contents of the geosite-cn rule set.
Routed route(const Json &doc, const Connection &c, const std::map<std::string, std::vector<std::string>> &dns,
             const std::set<std::string> &siteCn) {
    Routed r;
    const bool isName = QHostAddress(QString::fromStdString(c.host)).isNull();
    const auto anyAddress = [&](const std::function<bool(const QHostAddress &)> &test) {
        if (!isName) return test(QHostAddress(QString::fromStdString(c.host)));
        return std::any_of(r.addresses.begin(), r.addresses.end(),
                           [&](const std::string &a) { return test(QHostAddress(QString::fromStdString(a))); });
    };
    const auto under = [&](const std::string &suffix) {
        return isName && (c.host == suffix || c.host.ends_with("." + suffix));
    };
    const auto anyOf = [](const Json &list, const std::function<bool(const std::string &)> &test) {
        return std::any_of(list.begin(), list.end(), [&](const Json &v) { return test(v.get<std::string>()); });
    };
    // Whether the destination matches one member; none for a member of another kind.
    const auto destination = [&](const std::string &key, const Json &value) -> std::optional<bool> {
        if (key == "domain") return anyOf(value, [&](const std::string &v) { return isName && c.host == v; });
        if (key == "domain_suffix") return anyOf(value, under);
        if (key == "domain_keyword")
            return anyOf(value, [&](const std::string &v) { return isName && c.host.find(v) != std::string::npos; });
        if (key == "ip_cidr")
            return anyOf(value, [&](const std::string &v) {
                const auto subnet = QHostAddress::parseSubnet(QString::fromStdString(v));
                return anyAddress([&](const QHostAddress &a) { return a.isInSubnet(subnet); });
            });
        if (key == "ip_is_private") return anyAddress(isPrivate);
        // The value is compared as a single text. Another rule set still counts as a destination
        // member, but one that doesn't match.
        if (key == "rule_set") return value == "geosite-cn" && std::any_of(siteCn.begin(), siteCn.end(), under);
        return std::nullopt;
    };
    for (const auto &rule : doc["route"]["rules"]) {
        // holds gathers the members that must all agree, matched the destination members of which
        // one is enough. hasDestination keeps a rule without destinations apart from one whose
        // destinations all missed.
        bool holds = true, hasDestination = false, matched = false;
        for (const auto &[key, value] : rule.items()) {
            // These members say what to do with a connection, not which connections the rule is
            // for.
            if (key == "action" || key == "outbound" || key == "server") continue;
            if (key == "inbound") holds = holds && std::find(value.begin(), value.end(), c.inbound) != value.end();
            else if (key == "clash_mode") holds = holds && value == c.mode;
            else if (key == "protocol") holds = false; // no connection here is DNS
            else if (const auto m = destination(key, value)) hasDestination = true, matched = matched || *m;
            else ADD_FAILURE() << "the model does not know " << key;
        }
        // A rule without destination members applies as soon as the others hold, as one with only
        // a clash_mode would.
        if (!holds || (hasDestination && !matched)) continue;
        const std::string action = rule.value("action", "route");
        if (action == "sniff") continue;
        if (action == "resolve") {
            EXPECT_EQ(rule.value("server", ""), "dns-local");
            // Only names are looked up, and only once. at throws for a name missing from the
            // table, so a test that lets a name be resolved has to list it there.
            if (isName && r.addresses.empty()) r.addresses = dns.at(c.host);
            continue;
        }
        // Any action left at this point apart from reject is read as a route and must name an
        // outbound.
        r.outcome = action == "reject" ? "reject" : rule["outbound"].get<std::string>();
        return r;
    }
    r.outcome = doc["route"]["final"].get<std::string>();
    return r;
}

} // namespace

// Shared on the LAN, a name that goes direct is resolved before it leaves, and one that
// resolves to this machine is refused like the address itself; the direct outbound dials
// the addresses that were checked. Names that go through the proxy are never resolved
// here, and the machine's own connections (TUN) are not the LAN's.
TEST_F(DocumentTest, LanClientsCannotReachThisMachineByName) {
    SingboxBuildOptions options = baseOptions();
    options.allowLan = true;
    options.tunMode = true;
    options.routingRules = Json::parse(R"([
        {"type":"domain","value":"proxied.example","outbound":"proxy"},
        {"type":"domain_suffix","value":"corp.example","outbound":"direct"},
        {"type":"domain_keyword","value":"intranet","outbound":"direct"},
        {"type":"ip_cidr","value":"203.0.113.0/24","outbound":"direct"}
    ])");
    const QString text = buildDocument("doc_lan_names", Json::array({trojanNode("a", "b")}), options);
    const Json doc = Json::parse(text.toStdString());
    // "proxied.example" and "other.example" also point at loopback, although they should go out by
    // the proxy. If the document resolved them, the addresses would appear in the result and the
    // comparison would fail.
    const std::map<std::string, std::vector<std::string>> dns = {
        {"evil.corp.example", {"127.0.0.1"}},     {"ok.corp.example", {"93.184.216.34"}},
        {"zero.corp.example", {"0.0.0.0"}},       {"mapped.corp.example", {"::ffff:127.0.0.1"}},
        {"v6.corp.example", {"::1"}},             {"mixed.corp.example", {"93.184.216.34", "127.0.0.1"}},
        {"my-intranet.example", {"127.0.0.53"}},  {"loop.site.cn", {"127.0.0.2"}},
        {"www.site.cn", {"1.2.3.4"}},             {"proxied.example", {"127.0.0.1"}},
        {"other.example", {"127.0.0.1"}},
    };
    const std::set<std::string> siteCn = {"site.cn"};
    struct Case {
        Connection connection;
        const char *outcome;
        // Left empty where the host is already an address, or where the name must leave without
        // having been resolved.
        std::vector<std::string> dialled; // the addresses a direct connection goes to
    } cases[] = {
        {{"mixed-in", "127.0.0.1"}, "reject", {}},
        {{"mixed-in", "evil.corp.example"}, "reject", {}},
        {{"mixed-in", "zero.corp.example"}, "reject", {}},
        {{"mixed-in", "mapped.corp.example"}, "reject", {}},
        {{"mixed-in", "v6.corp.example"}, "reject", {}},
        {{"mixed-in", "mixed.corp.example"}, "reject", {}},
        {{"mixed-in", "my-intranet.example"}, "reject", {}},
        {{"mixed-in", "loop.site.cn"}, "reject", {}},
        {{"mixed-in", "ok.corp.example"}, "direct", {"93.184.216.34"}},
        {{"mixed-in", "www.site.cn"}, "direct", {"1.2.3.4"}},
        {{"mixed-in", "203.0.113.9"}, "direct", {}},
        {{"mixed-in", "192.168.1.20"}, "direct", {}},
        {{"mixed-in", "proxied.example"}, "节点选择", {}},
        {{"mixed-in", "other.example"}, "节点选择", {}},
        {{"mixed-in", "loop.site.cn", "global"}, "节点选择", {}},
        {{"tun-in", "evil.corp.example"}, "direct", {}},
    };
    // In the table, "loop.site.cn" is refused in rule mode but goes to the selector in global
    // mode, and "evil.corp.example" is refused for the LAN inbound but direct for the TUN one.
    // Each pair differs in one field, so a failure points to that condition.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connection.inbound + " " + c.connection.host + " " + c.connection.mode);
        const Routed routed = route(doc, c.connection, dns, siteCn);
        EXPECT_EQ(routed.outcome, c.outcome);
        // A refused connection isn't dialled, so the addresses that led to the refusal aren't
        // compared.
        if (routed.outcome != "reject") {
            EXPECT_EQ(routed.addresses, c.dialled);
        }
    }

    // Without LAN sharing the mixed inbound serves this machine alone: nothing is resolved.
    options.allowLan = false;
    // Only allowLan changes; TUN and the routing rules stay on. "evil.corp.example", refused
    // above, must now go direct with no addresses looked up.
    const Json local = Json::parse(buildDocument("doc_local_names", Json::array({trojanNode("a", "b")}), options).toStdString());
    EXPECT_EQ(route(local, {"mixed-in", "evil.corp.example"}, dns, siteCn).outcome, "direct");
    EXPECT_EQ(route(local, {"mixed-in", "evil.corp.example"}, dns, siteCn).addresses, std::vector<std::string>{});

    QTemporaryDir dir;
    const CheckRun run = runCoreCheck(text, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
}

TEST_F(DocumentTest, UnusableNodesAreLeftOutAndNoNodeIsRefused) {
    // The vless record has no uuid and can't be built, which leaves "ok" as the only usable node.
    const Json nodes = Json::array({Json::parse(R"({"protocol":"vless","name":"no-id","address":"x"})"),
                                    trojanNode("ok", "b")});
    SingboxBuildOptions options = baseOptions();
    // "c" wants to dial through the node that is left out, and the second proxy takes that node's
    // name. The name stays taken although the node is gone, so this proxy is dropped as well and
    // "no-id" appears nowhere.
    options.chainProxies = Json::parse(R"([{"name":"c","server":"s","port":1,"detour":"no-id"},
                                           {"name":"no-id","server":"s","port":2}])");
    const Json doc = Json::parse(buildDocument("doc_left_out", nodes, options).toStdString());
    const Json byTag = outboundsByTag(doc);
    EXPECT_FALSE(byTag.contains("no-id"));
    EXPECT_EQ(strings(byTag["自动选择（推荐）"]["outbounds"]), QStringList{"ok"});
    EXPECT_EQ(byTag["c"]["detour"], "自动选择（推荐）"); // its detour does not exist
    // The selector lists the automatic group, then the chained proxies, then the nodes. "ok"
    // matches no region, so no group stands between them.
    EXPECT_EQ(strings(byTag["节点选择"]["outbounds"]), (QStringList{"自动选择（推荐）", "c", "ok"}));

    // An empty list, a list with only an unusable node, and a null value must all end in the same
    // error.
    for (const Json &list : {Json::array(), Json::array({nodes[0]}), Json()}) {
        try {
            B::buildConfigForNodes(list, options);
            ADD_FAILURE() << "built a document without nodes: " << list.dump();
        } catch (const SingboxConfigBuildError &e) {
            // Compared through the translation key, so the check doesn't depend on which language
            // is active. An exception of another type isn't caught here and fails the test.
            EXPECT_EQ(QString::fromUtf8(e.what()), translate(TR_KEY("coreconfig.no_usable_nodes")));
        }
    }
}

// A list past the node cap is refused before any of it is built, on the spot and off
// the thread alike.
TEST_F(DocumentTest, AListPastTheNodeCapIsRefused) {
    auto nodes = std::make_shared<Json>(Json::array());
    // The <= makes the list one longer than the cap. The records are empty objects, which have no
    // uuid and couldn't be built, so getting this error and not the one about usable nodes shows
    // that the count is checked first.
    for (size_t i = 0; i <= TooManyNodesError::kMaxNodes; ++i) nodes->push_back(Json::object());
    EXPECT_THROW(B::buildConfigForNodes(*nodes, baseOptions()), TooManyNodesError);
    // The asynchronous build takes the list by shared pointer, and runTask brings its exception
    // back to this thread.
    EXPECT_THROW(runTask(B::buildConfigForNodesAsync(nodes, baseOptions())), TooManyNodesError);
}

// The core takes WireGuard only as an endpoint; a legacy outbound would make it refuse
// the whole document, so such a record is left out like any unusable node.
TEST_F(DocumentTest, AWireGuardRecordIsLeftOutAndTheRestStillRuns) {
    const Json nodes = Json::array({Json::parse(R"({"protocol":"wireguard","name":"wg","address":"wg.example.com",
        "port":51820,"rawConfig":{"private-key":"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=",
        "public-key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}})"),
                                    trojanNode("ok", "b")});
    // The log buffer is shared by the whole process, so it is emptied first; otherwise a line from
    // an earlier build could satisfy the check below.
    LogBuffer::instance().clear();
    const QString text = buildDocument("doc_wireguard", nodes, baseOptions());
    const Json byTag = outboundsByTag(Json::parse(text.toStdString()));
    EXPECT_FALSE(byTag.contains("wg"));
    EXPECT_EQ(strings(byTag["自动选择（推荐）"]["outbounds"]), QStringList{"ok"});
    bool warned = false;
    for (const LogEntry &e : LogBuffer::instance().entries())
        warned = warned || e.message.contains(QStringLiteral("[SingboxConfigBuilder] node left out: wg"));
    EXPECT_TRUE(warned);

    QTemporaryDir dir;
    const CheckRun run = runCoreCheck(text, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
}

// A node with a value the core refuses would make it refuse the whole document: such a
// node is left out with a line that names it, and the nodes the core takes still run,
// Shadowsocks nodes of method "none" without a password among them.
TEST_F(DocumentTest, NodesWithValuesTheCoreRefusesAreLeftOutByName) {
    // The first name holds a real line break. The log must show it as a backslash and an n, so
    // that a node's name can't split one log entry into two lines.
    const Json nodes = Json::array({
        Json::parse(R"({"protocol":"vmess","name":"vm\nodd","address":"a","uuid":"u","rawConfig":{"scy":"unknown-cipher"}})"),
        Json::parse(R"({"protocol":"shadowsocks","name":"ss-odd","address":"b","rawConfig":{"method":"rc5","password":"p"}})"),
        Json::parse(R"({"protocol":"shadowsocks","name":"ss-plain","address":"c","rawConfig":{"method":"none"}})"),
        Json::parse(R"({"protocol":"shadowsocks","name":"ss-2022","address":"d","rawConfig":{"method":"2022-blake3-aes-128-gcm"}})"),
    });
    LogBuffer::instance().clear();
    const QString text = buildDocument("doc_refused_values", nodes, baseOptions());
    const Json byTag = outboundsByTag(Json::parse(text.toStdString()));
    EXPECT_EQ(strings(byTag["自动选择（推荐）"]["outbounds"]), QStringList{"ss-plain"});
    QStringList leftOut;
    // Keeps the text from the marker onward, so any prefix is ignored, and skips unrelated
    // entries. The result follows the order of the nodes.
    for (const LogEntry &e : LogBuffer::instance().entries())
        if (const qsizetype at = e.message.indexOf(QStringLiteral("node left out: ")); at >= 0) leftOut << e.message.mid(at);
    // "ss-2022" has a method from the accepted list and fails only for its missing password, so
    // its reason differs from the two above. "ss-plain" lacks a password too, but gets no line.
    EXPECT_EQ(leftOut.join(u'|').toStdString(), "node left out: vm\\nodd (security unknown-cipher not supported)|"
                                                "node left out: ss-odd (method rc5 not supported)|"
                                                "node left out: ss-2022 (no password)");

    QTemporaryDir dir;
    const CheckRun run = runCoreCheck(text, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
}

TEST(CoreConfigTranslations, EveryLocaleHasTheTexts) {
    for (const char *locale : {"zh_CN", "zh_HK", "en", "ja", "ko", "vi"}) {
        // Read from the source tree, so a locale file is checked as it is stored there. at throws
        // when a key is missing, and the loop covers the remaining case of an empty text.
        QFile file(QStringLiteral(QELM_SOURCE_DIR "/assets/translations/%1.json").arg(locale));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << locale;
        const auto doc = nlohmann::json::parse(file.readAll().toStdString());
        const auto text = doc.at("coreconfig").at("no_usable_nodes").get<std::string>();
        EXPECT_FALSE(text.empty()) << locale;
    }
}

TEST(DocumentText, SameFormAsTheJsonLibrarysIndentedDump) {
    // The name mixes characters that need escaping (quote, backslash, tab, a control character)
    // with ones that pass unchanged (DEL, accented and Chinese letters, the slash).
    Json nodes = Json::array({trojanNode("quote \" back \\ tab \t ctl \x01 del \x7f é 节点 / end", "a")});
    // A fractional alterId, and an aid that is a list on the next line, make the writer print a
    // decimal number and a nested list where an integer is usual.
    nodes.push_back(Json::parse(R"({"protocol":"vmess","name":"v","address":"b","uuid":"u","alterId":1400.5})"));
    nodes.push_back(Json::parse(R"({"protocol":"vmess","name":"w","address":"c","uuid":"u","rawConfig":{"aid":[0,-1,2]}})"));
    SingboxBuildOptions options = baseOptions();
    options.clashApiSecret = QStringLiteral("fixed");
    // Not recorded for the schema: the record's odd values pass into the document unchanged.
    const QByteArray text = B::buildConfigForNodes(nodes, options);
    // The document is made in two ways: buildConfigForNodes gives finished text, the other call a
    // JSON tree that the library prints with an indent of 2. A change to either path has to be
    // made in both, or this comparison fails.
    const std::string expected = B::_buildSingboxConfigForNodes(nodes, options).dump(2);
    EXPECT_EQ(text.toStdString(), expected);
    // Index 2 is the first node, after the two group outbounds. Reading its tag back proves that
    // the escaped text still means the same name.
    EXPECT_EQ(Json::parse(text.toStdString())["outbounds"][2]["tag"], nodes[0]["name"]);
}

// Long lists are written in chunks side by side: the document is the one a single pass
// writes, byte for byte, and the nodes left out are logged in the same order.
TEST(DocumentText, ALongListWrittenInChunksIsTheSameDocument) {
    const Json kinds = protocolNodes();  // a WireGuard record among them, left out
    // The Kelvin sign sends a tag to the groups' regular expressions.
    static const char *regions[] = {"香港", "日本", "US", "新加坡", "台湾 ", "", "\xE2\x84\xAA hk"};
    Json nodes = Json::array();
    for (int i = 0; i < 5000; ++i) {
        Json node = kinds[size_t(i) % kinds.size()];
        node["name"] = std::string(regions[i % 7]) + " " + std::to_string(i / 3);  // names repeat
        // Port 0 is refused, so i = 0, 97, 194 and so on are left out, 52 records of the 5000.
        // Together with the erased uuids this spreads the log lines over the whole list, where
        // chunk borders could disturb their order.
        if (i % 97 == 0) node["port"] = 0;
        if (i % 89 == 0) node.erase("uuid");
        nodes.push_back(std::move(node));
    }
    SingboxBuildOptions options = baseOptions();
    options.clashApiSecret = QStringLiteral("fixed");
    // The detour is the name given to record i = 7: 7 % 7 picks "香港" and 7 / 3 gives 2.
    options.chainProxies = Json::parse(R"([{"name":"up","server":"10.0.0.1","port":1080,"detour":"香港 2"}])");
    // Builds the document with the given limit on chunks and adds the logged messages to log,
    // which the caller passes in empty. The buffer is cleared before each run so that the two logs
    // can be compared.
    const auto build = [&](int chunks, std::string &log) {
        parallel_chunks::setMostChunksForTesting(chunks);
        LogBuffer::instance().clear();
        const QByteArray text = B::buildConfigForNodes(nodes, options);
        // Takes the limit away again so that later tests in this process run with the usual
        // chunking.
        parallel_chunks::setMostChunksForTesting(std::nullopt);
        for (const LogEntry &e : LogBuffer::instance().entries()) log += e.message.toStdString() + '\n';
        return text;
    };
    std::string serialLog;
    const QByteArray serial = build(1, serialLog);
    // Makes sure that enough nodes were left out for the comparison of the two logs to mean
    // something.
    EXPECT_GT(std::count(serialLog.begin(), serialLog.end(), '\n'), 400) << serialLog;
    std::string log;
    // Written as EXPECT_TRUE so that a difference doesn't print two very long documents.
    EXPECT_TRUE(build(5, log) == serial);
    EXPECT_EQ(log, serialLog);
}

// Texts are written eight bytes at a time when nothing in them needs escaping: every
// character that does, at every place around those steps.
TEST(DocumentText, EveryTextIsEscapedAsTheJsonLibraryDoes) {
    // Quote, backslash and the control characters 0x01 to 0x1f need escaping. DEL is added as a
    // neighbour that the library writes as it is, so escaping too much is noticed as well.
    std::string specials = "\"\\\x7f";
    for (char c = 1; c < 0x20; ++c) specials += c;
    for (const char special : specials) {
        // Positions 0 to 17 cover two whole steps of eight bytes and the first two places of a
        // third, so the character stands at the start, inside and at the end of a step.
        for (size_t at = 0; at <= 17; ++at) {
            // at + 1 puts the character last before the Chinese suffix, at + 9 leaves eight plain
            // letters after it, and 120 makes a long run. Each length is greater than at, so the
            // write below stays inside the string.
            for (const size_t length : {at + 1, at + 9, size_t(120)}) {
                std::string text(length, 'a');
                text[at] = special;
                // Ends the text with bytes above 0x7f, which must be copied as they are and not
                // taken for characters that need escaping.
                text += "节点";
                for (const auto form : {JsonTextWriter::Form::Compact, JsonTextWriter::Form::Indented}) {
                    std::string out;
                    JsonTextWriter w(out, form);
                    w.beginObject();
                    // The same text is used as key and as value, so both ways of writing it are
                    // checked in one object.
                    w.key(text).string(text);
                    w.endObject();
                    const Json expected = {{text, text}};
                    EXPECT_EQ(out, form == JsonTextWriter::Form::Compact ? expected.dump() : expected.dump(2));
                }
            }
        }
    }
}

TEST(SharedTags, GroupTagsAndDetourCandidates) {
    using namespace singbox_tags;
    // The automatic group and the region groups count as group tags. The selector "节点选择" doesn't,
    // nor does a node's own name, even one such as "HK 01" that belongs to a region.
    EXPECT_TRUE(isGroupTag(QStringLiteral("自动选择（推荐）")));
    EXPECT_TRUE(isGroupTag(QStringLiteral("日本优选")));
    EXPECT_FALSE(isGroupTag(QStringLiteral("节点选择")));
    EXPECT_FALSE(isGroupTag(QStringLiteral("HK 01")));
    EXPECT_EQ(reservedTags().size(), 9);
    // The automatic group comes first, then the region groups that some tag matches, then the tags
    // in the order given. Hong Kong stands before Japan although "Tokyo JP" comes first, and "x"
    // adds no group.
    EXPECT_EQ(detourCandidates({"Tokyo JP", "hk 2", "x"}),
              (QStringList{"自动选择（推荐）", "香港优选", "日本优选", "Tokyo JP", "hk 2", "x"}));
}

// The builder sorts tags into region groups by word, without the regular expressions:
// both must agree on every tag, case and the letters whose case partners are ASCII included.
TEST(SharedTags, RegionWordsAgreeWithThePatterns) {
    using namespace singbox_tags;
    // Besides plain hits, the list has near misses: "H K" with its space, "ṡg" whose first letter
    // isn't an s, and an empty tag. "新加坡 HK" carries the words of two regions at once, so a tag
    // mustn't be limited to one group.
    const QStringList tags{"香港 01",      "hk-02",      "HONG kong",   "Taipei",     "台湾",        "tw",
                           "東京 JP",      "japan 3",    "jP",          "us west",    "United States", "UNITED STATES",
                           "洛杉矶",       "sg",         "Singapore",   "坡县",       "uſ 1",        "\u212Ap",
                           "Germany",      "",           "H K",         "新加坡 HK",  "Tai\u017F",   "ṡg"};
    for (const QString &tag : tags) {
        const std::string utf8 = tag.toStdString();
        // Every group is compared for every tag, so a match that only one of the two methods finds
        // fails the test, whichever one it is.
        for (size_t g = 0; g < regionGroups().size(); ++g)
            EXPECT_EQ(regionsOfUtf8(utf8)[g], regionMatches(g, tag)) << tag.toStdString() << " group " << g;
    }
}

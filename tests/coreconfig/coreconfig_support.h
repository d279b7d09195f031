/*
 * Turns hand-written node records and build options into configuration text and hands that text to
 * checks. The node helpers return JSON by value, a DocCase pairs such nodes with options under a
 * name, and buildDocument runs the builder on them and stores the result under that name.
 * maskSecret then makes a text comparable between runs, while runCoreCheck writes a text to disk
 * and lets a separate process judge it. The register behind generatedDocuments is the one piece of
 * state shared between tests, so whoever reads it sees only the documents built before that
 * moment.
 */
#pragma once
// Shared fixtures of the configuration tests: node records written by hand as the link
// parsers produce them, the example documents, the fake core as a real process, and a
// register of every document the suite generates (validated against the schema at once).

#include "platform/core_ports.h"
#include "services/singbox/singbox_config_builder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace coreconfig_test {

using Json = nlohmann::ordered_json;

// Used by vlessWsTls and by several records of protocolNodes; tests that search a text for this
// uuid compare with the constant instead of repeating the literal.
inline const char *kUuid1 = "b831381d-6324-4d53-ad4f-8cda48b30811";
inline const char *kUuid2 = "2f3c9a60-1b7e-4c2d-9e55-0a6b8d7f4c31";
// Goes into the pbk field of the REALITY record in protocolNodes, the only record there with a
// public key in that field.
inline const char *kRealityKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";

// Takes base by value, so the caller's record stays as it was. The merge is shallow: a key in
// patch replaces the whole value, so a patch with a rawConfig of one field would drop all the
// other rawConfig fields. Keys that base already has keep their place in the ordered object, new
// ones go to the end.
inline Json patched(Json base, const Json &patch) {
    base.update(patch);
    return base;
}

inline Json vlessWsTls(const std::string &name, const std::string &address) {
    // The template lists name, address and uuid as empty strings so that the patch fills them in
    // place and the key order stays that of the template. The inner pairs of the patch become an
    // object because each starts with a string.
    return patched(Json::parse(R"({"protocol":"vless","name":"","address":"","port":443,"uuid":"","rawConfig":{
        "type":"ws","security":"tls","sni":"cdn.example.com","host":"cdn.example.com","path":"/ray","fp":"chrome",
        "pbk":null,"sid":null,"flow":null,"alpn":["h2","http/1.1"],"serviceName":null,"allowInsecure":false}})"),
                   Json{{"name", name}, {"address", address}, {"uuid", kUuid1}});
}

inline Json trojanNode(const std::string &name, const std::string &address) {
    // The password is fixed, so all nodes from this helper share trojan-pass, the value the output
    // mask test looks for. The null fields are present on purpose of shape: a key with null is a
    // different input from a missing key.
    return patched(Json::parse(R"({"protocol":"trojan","name":"","address":"","port":8443,"rawConfig":{
        "password":"trojan-pass","sni":null,"type":"tcp","host":null,"path":null,"serviceName":null,
        "allowInsecure":true}})"),
                   Json{{"name", name}, {"address", address}});
}

inline Json shadowsocksNode(const std::string &name, const std::string &address) {
    // Here rate is a string beside rawConfig, not a number and not inside it.
    return patched(Json::parse(R"({"protocol":"shadowsocks","name":"","address":"","port":8388,"rawConfig":{
        "method":"chacha20-ietf-poly1305","password":"ss-pass","plugin":null,"plugin_opts":null},"rate":"1.5"})"),
                   Json{{"name", name}, {"address", address}});
}

// One node of every kind the builder knows, with TLS, REALITY and the transports.
inline Json protocolNodes() {
    // The first piece is a std::string because two plain literals or pointers can't be joined with
    // +. The records vary in spelling as well as in protocol: a port is given as the text "2053",
    // SS is in upper case, hy2 stands beside hysteria2, one record has cipher where
    // shadowsocksNode has method, and some sni and address values have outer spaces or are blank.
    // The mport value mixes a range, a single port and the non-number x. Tidying these values
    // would remove input variants from the protocols document.
    return Json::parse(std::string(R"([
  {"protocol":"vless","name":"vless-reality","address":"203.0.113.10","port":443,"uuid":")") + kUuid1 + R"(",
   "rawConfig":{"type":"tcp","security":"reality","sni":"www.example.com","host":null,"path":null,"fp":null,
   "pbk":")" + kRealityKey + R"(","sid":"6ba85179e30d4fc2","flow":"xtls-rprx-vision","alpn":null,"serviceName":null,
   "allowInsecure":false}},
  {"protocol":"vless","name":"vless-grpc","address":"203.0.113.11","port":"2053","uuid":")" + kUuid2 + R"(",
   "rawConfig":{"type":"grpc","security":"tls","sni":null,"host":null,"path":null,"fp":"firefox","pbk":null,
   "sid":null,"flow":"","alpn":null,"serviceName":"grpc-svc","allowInsecure":true}},
  {"protocol":"vless","name":"vless-plain","address":"203.0.113.12","port":80,"uuid":")" + kUuid2 + R"(",
   "rawConfig":{"type":"httpupgrade","security":null,"sni":null,"host":null,"path":"/up","fp":null,"pbk":null,
   "sid":null,"flow":null,"alpn":null,"serviceName":null,"allowInsecure":false}},
  {"protocol":"vmess","name":"vmess-ws","address":"vm.example.com","port":443,"uuid":")" + kUuid1 + R"(",
   "rawConfig":{"aid":0,"scy":"auto","net":"ws","type":"none","host":"vm-cdn.example.com","path":"/vm","tls":"tls",
   "sni":null,"alpn":null,"fp":null,"allowInsecure":false}},
  {"protocol":"vmess","name":"vmess-tcp-http","address":"198.51.100.7","port":8080,"uuid":")" + kUuid2 + R"(",
   "rawConfig":{"aid":2,"scy":"aes-128-gcm","net":"tcp","type":"http","host":"","path":null,"tls":"","sni":null,
   "alpn":null,"fp":null,"allowInsecure":false}},
  {"protocol":"vmess","name":"vmess-h2","address":"198.51.100.8","port":443,"uuid":")" + kUuid2 + R"(",
   "rawConfig":{"aid":0,"scy":"auto","net":"h2","type":null,"host":"h2.example.com","path":"/h2","tls":"tls",
   "sni":"","alpn":null,"fp":null,"allowInsecure":false}},
  {"protocol":"trojan","name":"trojan-ws","address":"tj.example.com","port":443,
   "rawConfig":{"password":"tj-pass","sni":"tj-sni.example.com","type":"ws","host":"tj-cdn.example.com",
   "path":null,"serviceName":null,"allowInsecure":false}},
  {"protocol":"anytls","name":"anytls","address":"any.example.com","port":443,
   "rawConfig":{"password":"any-pass","sni":null,"fp":"safari","security":null,"pbk":null,"sid":null,"type":"ws",
   "host":null,"path":"/ignored","serviceName":null,"insecure":true}},
  {"protocol":"SS","name":"ss-plugin","address":"ss.example.com","port":8388,
   "rawConfig":{"cipher":"aes-128-gcm","password":"ss-pass","plugin":"obfs-local","plugin_opts":"obfs=http"}},
  {"protocol":"hysteria2","name":"hy2-hop","address":"hy.example.com","port":443,
   "rawConfig":{"password":"hy-pass","sni":"  hy-sni.example.com ","insecure":false,"obfs":"salamander",
   "obfs_password":"obfs-pass","mport":"20000-30000, 443,x"}},
  {"protocol":"hy2","name":"hy2-plain","address":"hy2.example.com","port":8443,
   "rawConfig":{"auth":"hy2-auth","sni":"   ","obfs":"","skip-cert-verify":true}},
  {"protocol":"wireguard","name":"wg","address":"wg.example.com","port":51820,
   "rawConfig":{"private-key":"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=",
   "public-key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","reserved":[1,2,3]}},
  {"protocol":"socks","name":"","address":" 192.0.2.1 ","port":1080,"uuid":")" + kUuid1 + R"(","rawConfig":{}}
])");
}

// Each call returns a fresh copy, so a case can change fields without touching the others. The
// control secret is not set here; maskSecret covers it where texts are compared.
inline SingboxBuildOptions baseOptions() {
    SingboxBuildOptions o;
    o.allowLan = false;
    // The first ports the engine tries, the only kind the helper takes.
    o.clashApiPort = platform::core_ports::kControlBasePort;
    o.mixedPort = platform::core_ports::kMixedBasePort;
    o.tunMode = false;
    o.workDir = QStringLiteral("/home/user/.local/share/com.ruvane.qelm");
    o.showRegionGroups = true;
    return o;
}

// The cases are filled with brace lists in the order name, nodes, options, so reordering the
// members breaks them.
struct DocCase {
    std::string name;
    Json nodes;
    SingboxBuildOptions options;
};

// The example documents kept as golden files (tests/coreconfig/golden/<name>.json).
inline std::vector<DocCase> goldenCases() {
    std::vector<DocCase> cases;
    // The names mix a Chinese region name, a region code and an English city. Later entries refer
    // to them literally: the detour HK-02 and the duplicate Tokyo 03 below depend on these
    // spellings.
    const Json threeNodes = Json::array({vlessWsTls("香港 01", "hk1.example.com"),
                                         trojanNode("HK-02", "hk2.example.com"),
                                         shadowsocksNode("Tokyo 03", "jp3.example.com")});
    cases.push_back({"normal_regions", threeNodes, baseOptions()});

    // Starts from baseOptions, so region groups stay on, and adds TUN mode, LAN access, a cache
    // path, rules and proxies over the same three nodes.
    SingboxBuildOptions enhanced = baseOptions();
    enhanced.tunMode = true;
    enhanced.allowLan = true;
    enhanced.cachePath = QStringLiteral("/home/user/.local/share/com.ruvane.qelm/cache-2.db");
    // The \n sequences are inside a raw string, so the JSON parser, not the compiler, turns them
    // into line breaks. The rules cover values split by commas and blank lines, a type with outer
    // spaces, a value made only of separators, a disabled rule, and a last one without outbound or
    // enabled.
    enhanced.routingRules = Json::parse(R"([
      {"type":"domain_keyword","value":"alpha, beta\n\n   gamma","comment":"","outbound":"proxy","enabled":true},
      {"type":"geoip","value":"cn","comment":"","outbound":"direct","enabled":true},
      {"type":"ip_cidr","value":"10.8.0.0/16,192.0.2.0/24","comment":"","outbound":"block","enabled":true},
      {"type":" process_name ","value":"curl","comment":"","outbound":"direct","enabled":true},
      {"type":"domain","value":" , \n","comment":"","outbound":"direct","enabled":true},
      {"type":"domain_suffix","value":"off.example","comment":"","outbound":"direct","enabled":false},
      {"type":"package_name","value":"com.example.app"}
    ])");
    // The first two entries form a chain: home-socks goes through office-http, which goes through
    // the node HK-02. The others probe the edges: a name already used by a node or by an earlier
    // entry, port 0, port 65536 (one above the highest valid port), a disabled entry and a server
    // of blanks only.
    enhanced.chainProxies = Json::parse(R"([
      {"name":"office-http","type":"HTTP","server":"proxy.example.com","port":3128,"username":"",
       "password":"","detour":"HK-02","enabled":true},
      {"name":" home-socks ","type":"socks5","server":" 198.51.100.20 ","port":"1080","username":"u1",
       "password":"p w","detour":"office-http","enabled":true},
      {"name":"via-region","type":"socks","server":"192.0.2.30","port":1081,"username":"","password":"",
       "detour":"香港优选","enabled":true},
      {"name":"Tokyo 03","type":"socks","server":"192.0.2.31","port":1082,"detour":"","enabled":true},
      {"name":"office-http","type":"socks","server":"192.0.2.32","port":1083,"detour":"","enabled":true},
      {"name":"zero-port","type":"socks","server":"192.0.2.33","port":0,"detour":"","enabled":true},
      {"name":"big-port","type":"socks","server":"192.0.2.34","port":65536,"detour":"","enabled":true},
      {"name":"节点选择","type":"socks","server":"192.0.2.35","port":1084,"detour":"","enabled":true},
      {"name":"block","type":"socks","server":"192.0.2.36","port":1085,"detour":"","enabled":true},
      {"name":"off","type":"socks","server":"192.0.2.37","port":1086,"detour":"","enabled":false},
      {"name":"no-server","type":"socks","server":"  ","port":1087,"detour":"","enabled":true}
    ])");
    cases.push_back({"enhanced_lan_user_entries", threeNodes, enhanced});

    // Region groups are off here, unlike in the two cases before, so this document has the
    // protocol records without them.
    SingboxBuildOptions protocols = baseOptions();
    protocols.showRegionGroups = false;
    cases.push_back({"protocols", protocolNodes(), protocols});
    return cases;
}

// The document with its random control API secret replaced by "<secret>".
inline QString maskSecret(const QString &document) {
    // Works on a copy; the text passed in keeps its secret.
    QString out = document;
    // Matches only a quoted value of exactly 32 lowercase hex digits with one space after the
    // colon. If the builder's spacing or the form of the secret changed, nothing would match and
    // the text would come back unmasked, differing from run to run. Being static, the pattern is
    // compiled once.
    static const QRegularExpression secret(QStringLiteral("\"secret\": \"[0-9a-f]{32}\""));
    out.replace(secret, QStringLiteral("\"secret\": \"<secret>\""));
    return out;
}

// Every document built through buildDocument, by name.
inline std::map<std::string, QString> &generatedDocuments() {
    // A static local of an inline function is one object for the whole program, so test files that
    // include this header fill the same map. It is created on first use, which avoids any
    // dependence on the order of static initialisation. The map has no lock of its own.
    static std::map<std::string, QString> documents;
    return documents;
}

inline QString buildDocument(const std::string &name, const Json &nodes, const SingboxBuildOptions &options) {
    QString text = QString::fromUtf8(SingboxConfigBuilder::buildConfigForNodes(nodes, options));
    // A second build under the same name replaces the first text, so names have to be distinct for
    // both documents to remain in the register. Calling the builder directly, without this
    // function, leaves no entry.
    generatedDocuments()[name] = text;
    return text;
}

struct CheckRun {
    // Stays -1 unless a run ends normally, so a default CheckRun can't be taken for a successful
    // check.
    int exitCode = -1;
    QString stdErr;
};

// Runs "fake-core check -c <file>" as a real process on `text`.
inline CheckRun runCoreCheck(const QString &text, const QString &dir, bool specialOutbounds = true) {
    // The file name is fixed, so calls with the same dir overwrite each other's input; runs at the
    // same time need separate directories. The directory has to exist, since QFile doesn't create
    // it.
    const QString path = dir + QStringLiteral("/config.json.check");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
    // Closing flushes the buffered text; the child opens the path itself and could otherwise read
    // an incomplete document.
    file.close();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is set or removed explicitly in both cases, so a value inherited from the
    // developer's shell can't decide the result. Only the child's environment changes, not that of
    // the test process.
    if (specialOutbounds) env.insert(QStringLiteral("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS"), QStringLiteral("true"));
    else env.remove(QStringLiteral("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS"));
    process.setProcessEnvironment(env);
    // QELM_BINARY_DIR has to be a string literal macro, because it is joined with the path at
    // compile time. The arguments go as a list without a shell, so spaces in the path need no
    // quoting.
    process.start(QStringLiteral(QELM_BINARY_DIR "/bin/fake-core"), {QStringLiteral("check"), QStringLiteral("-c"), path});
    // -1 means no time limit: a child that never ends blocks the test here.
    process.waitForFinished(-1);
    CheckRun run;
    // The exit code has meaning only after a normal exit, so a crash is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Trimming drops the final line break, so a test can compare the message as a whole.
    run.stdErr = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

} // namespace coreconfig_test

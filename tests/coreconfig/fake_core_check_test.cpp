// The fake core's check: what the real core refuses, on mutations of an example document.
#include "coreconfig_support.h"
#include "support/test_env.h"

#include <QTemporaryDir>

#include <functional>

using namespace coreconfig_test;

namespace {

// Each call builds a new document, so a caller may change the result freely. The cases below
// address parts of it by position, such as outbounds[7], route rule 5 and DNS server 2, and by
// tag, such as HK-02. A change to this golden case's nodes, rules or their order can therefore
// break them.
Json exampleDocument() {
    const auto c = goldenCases()[1]; // enhanced mode with chained proxies and rules
    return SingboxConfigBuilder::_buildSingboxConfigForNodes(c.nodes, c.options);
}

// Hands out a reference into doc, so an assignment through it edits the document itself. It holds
// only until something is added to or removed from "outbounds". An unknown tag throws: a renamed
// node then fails the test loudly, where a silently added empty record would test something else.
Json &outboundTagged(Json &doc, const std::string &tag) {
    for (auto &o : doc["outbounds"])
        if (o["tag"] == tag) return o;
    throw std::runtime_error("no outbound " + tag);
}

} // namespace

TEST(FakeCoreCheck, RefusesWhatTheCoreRefuses) {
    struct Case {
        const char *what;
        std::function<void(Json &)> mutate;
        // It is looked for anywhere in the line. A "%1" in it stands for the path of the checked
        // file, which is known only at run time.
        const char *expected; // part of the error line
    };
    // Each entry should break a single rule. With two faults in one document the reported error
    // would depend on which one the check meets first.
    const std::vector<Case> cases = {
        {"duplicate outbound tag", [](Json &d) { d["outbounds"].push_back(Json{{"type", "direct"}, {"tag", "direct"}}); },
         "decode config at %1: duplicate outbound/endpoint tag: direct"},
        {"duplicate DNS server tag", [](Json &d) { d["dns"]["servers"].push_back(d["dns"]["servers"][2]); },
         "duplicate dns server tag: dns-doh-ten"},
        {"unknown member", [](Json &d) { outboundTagged(d, "HK-02")["multiplexing"] = true; },
         "outbounds[7].multiplexing: json: unknown field \"multiplexing\""},
        {"unknown TLS member", [](Json &d) { outboundTagged(d, "HK-02")["tls"]["ech_config"] = "x"; },
         "unknown field \"ech_config\""},
        {"unknown outbound type", [](Json &d) { d["outbounds"].push_back(Json{{"type", "tor2"}, {"tag", "x"}}); },
         "unknown outbound type: tor2"},
        {"transport on AnyTLS", [](Json &d) {
             // The required-looking members are all filled in, so that "transport" is the one left
             // to refuse.
             d["outbounds"].push_back(Json::parse(R"({"type":"anytls","tag":"a","server":"s","server_port":1,
                 "password":"p","transport":{"type":"ws"}})"));
         }, "unknown field \"transport\""},
        {"port out of range", [](Json &d) { outboundTagged(d, "HK-02")["server_port"] = 70000; },
         "cannot unmarshal number 70000 into Go value of type uint16"},
        {"listen port out of range", [](Json &d) { d["inbounds"][1]["listen_port"] = -1; }, "uint16"},
        {"bad port range", [](Json &d) {
             // The range starts at a valid port and ends above 65535, the largest 16-bit value, so
             // its upper end is what makes it bad.
             d["outbounds"].push_back(Json::parse(R"({"type":"hysteria2","tag":"h","server":"s",
                 "server_ports":["1:70000"],"password":"p","tls":{"enabled":true}})"));
         }, "bad port range: 1:70000"},
        {"group member missing", [](Json &d) { d["outbounds"][0]["outbounds"].push_back("ghost"); },
         "initialize outbound[0]: outbound not found: ghost"},
        {"empty group", [](Json &d) { d["outbounds"][1]["outbounds"] = Json::array(); }, "missing tags"},
        {"detour missing", [](Json &d) { outboundTagged(d, "office-http")["detour"] = "ghost"; },
         "dependency[ghost] not found"},
        {"final missing", [](Json &d) { d["route"]["final"] = "ghost"; }, "default outbound not found: ghost"},
        {"rule outbound missing", [](Json &d) { d["route"]["rules"][5]["outbound"] = "ghost"; },
         "parse rule[5]: outbound not found: ghost"},
        {"rule-set missing", [](Json &d) { d["route"]["rule_set"].erase(1); }, "rule-set not found: geosite-cn"},
        {"DNS final missing", [](Json &d) { d["dns"]["final"] = "ghost"; }, "default DNS server not found: ghost"},
        {"DNS rule server missing", [](Json &d) { d["dns"]["rules"][3]["server"] = "ghost"; }, "server not found: ghost"},
        {"DNS group member missing", [](Json &d) { d["dns"]["servers"][1]["servers"].push_back("ghost"); },
         "server not found: ghost"},
        {"domain resolver missing", [](Json &d) { outboundTagged(d, "HK-02")["domain_resolver"] = "ghost"; },
         "domain resolver not found: ghost"},
        {"REALITY without uTLS", [](Json &d) {
             // tls is an alias into the document. The key given here is a usable one, so the
             // refusal has to come from the disabled uTLS; the next case does the reverse, leaving
             // uTLS as built and spoiling the key.
             auto &tls = outboundTagged(d, "香港 01")["tls"];
             tls["utls"]["enabled"] = false;
             tls["reality"] = Json{{"enabled", true}, {"public_key", kRealityKey}, {"short_id", ""}};
         }, "uTLS is required by reality client"},
        {"REALITY key invalid", [](Json &d) {
             outboundTagged(d, "香港 01")["tls"]["reality"] = Json{{"enabled", true}, {"public_key", "abc"}};
         }, "invalid public_key"},
        {"socks version", [](Json &d) { outboundTagged(d, "home-socks")["version"] = 5; }, "unknown socks version"},
        {"VMess security", [](Json &d) {
             // The case expects the cipher to be named, so the short "u" given as the uuid must
             // not be refused before it.
             d["outbounds"].push_back(Json::parse(R"({"type":"vmess","tag":"v","server":"s","server_port":1,
                 "uuid":"u","security":"unknown-cipher"})"));
         }, "unsupported security type: unknown-cipher"},
        {"Shadowsocks method", [](Json &d) { outboundTagged(d, "Tokyo 03")["method"] = "aes-128-gcm-siv"; },
         "unsupported method: aes-128-gcm-siv"},
        {"Shadowsocks password", [](Json &d) { outboundTagged(d, "Tokyo 03")["password"] = ""; }, "missing password"},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt for every case, so that one mutation never carries over into the next.
        Json doc = exampleDocument();
        c.mutate(doc);
        const CheckRun run = runCoreCheck(QString::fromStdString(doc.dump(2)), dir.path());
        EXPECT_EQ(run.exitCode, 1);
        // The fatal error has to be the last line, whatever is printed before it. This relies on
        // stdErr having no newline at its end: with one, last() would be an empty string and the
        // next check would fail.
        const QString lastLine = run.stdErr.split(u'\n').last();
        EXPECT_TRUE(lastLine.startsWith(QStringLiteral("FATAL[0000] "))) << lastLine.toStdString();
        QString expected = QString::fromUtf8(c.expected);
        // replace() does nothing when there is no "%1", which is so for all cases but the first;
        // arg() would print a warning for each of those.
        expected.replace(QStringLiteral("%1"), dir.path() + QStringLiteral("/config.json.check"));
        EXPECT_TRUE(lastLine.contains(expected)) << lastLine.toStdString();
    }
}

TEST(FakeCoreCheck, BlockOutboundNeedsTheDeprecationSwitch) {
    QTemporaryDir dir;
    // Built once, because two builds would differ in their random secret. Both runs get the same
    // text, so the switch alone explains the different results.
    const QString text = QString::fromStdString(exampleDocument().dump(2));
    const CheckRun without = runCoreCheck(text, dir.path(), false);
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_TRUE(without.stdErr.contains(QStringLiteral("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true")))
        << without.stdErr.toStdString();
    EXPECT_EQ(runCoreCheck(text, dir.path(), true).exitCode, 0);
}

TEST(FakeCoreCheck, CommandLineAndHooks) {
    const QString core = QStringLiteral(QELM_BINARY_DIR "/bin/fake-core");
    QProcess version;
    version.start(core, {QStringLiteral("version")});
    // -1 waits without a time limit. The call also returns false when the program cannot be
    // started, so a fake core that was not built stops the test here.
    ASSERT_TRUE(version.waitForFinished(-1));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(version.readAllStandardOutput().startsWith("sing-box version 1.12"));

    QTemporaryDir dir;
    QProcess missing;
    // The folder is new and nothing writes none.json, so the failure comes from reading the file
    // and not from its content.
    missing.start(core, {QStringLiteral("check"), QStringLiteral("-c"), dir.filePath(QStringLiteral("none.json"))});
    ASSERT_TRUE(missing.waitForFinished(-1));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_TRUE(missing.readAllStandardError().startsWith("FATAL[0000] read config at "));

    // The text breaks off after a key, so it is not even complete JSON.
    EXPECT_EQ(runCoreCheck(QStringLiteral("{\"log\": "), dir.path()).exitCode, 1);

    // A test can make the check refuse a document that contains a given text.
    qputenv("FAKE_CORE_CHECK_REJECT", "office-http");
    const CheckRun rejected = runCoreCheck(QString::fromStdString(exampleDocument().dump()), dir.path());
    // The child process inherits the variable, so it must be set before the run. It is removed
    // before any check, since later tests in this process build documents that contain the same
    // text and would be refused too.
    qunsetenv("FAKE_CORE_CHECK_REJECT");
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_EQ(rejected.stdErr, QStringLiteral("FATAL[0000] create service: rejected: office-http"));
}

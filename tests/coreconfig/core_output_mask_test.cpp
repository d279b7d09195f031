// The core's output about a configuration, with that configuration's passwords, uuids and
// control secret replaced by "***" before it reaches the log.
#include "coreconfig_support.h"

#include "services/singbox/core_output_mask.h"

#include <gtest/gtest.h>

using coreconfig_test::Json;

// Builds one document from three nodes and then uses that document as the only source of secrets.
// The uuid, the trojan password, the two hysteria2 passwords and the control secret reach the mask
// only through it.
TEST(CoreOutputMask, TakesPasswordsUuidsAndTheSecretAtAnyDepth) {
    SingboxBuildOptions options;
    options.mixedPort = 12450;
    options.clashApiPort = 12440;
    options.workDir = QStringLiteral("/tmp/w");
    // A fixed value, so that the list of expected secrets below can name it.
    options.clashApiSecret = QStringLiteral("00112233445566778899aabbccddeeff");
    Json nodes = Json::array({coreconfig_test::vlessWsTls("V", "v.example.com"), coreconfig_test::trojanNode("T", "t.example.com")});
    // This node carries two secrets at once, password and obfs_password, so a mask that knew only
    // the plain password key would miss obfs-pass.
    nodes.push_back(Json::parse(R"({"protocol":"hysteria2","name":"H","address":"h.example.com","port":443,
        "rawConfig":{"password":"hy-pass","sni":null,"insecure":false,"obfs":"salamander","obfs_password":"obfs-pass"}})"));
    const QString document = SingboxConfigBuilder::buildConfigForNodes(nodes, options);

    const QStringList secrets = CoreOutputMask::secretsOf(document);
    for (const char *secret : {coreconfig_test::kUuid1, "trojan-pass", "hy-pass", "obfs-pass", "00112233445566778899aabbccddeeff"})
        EXPECT_TRUE(secrets.contains(QString::fromLatin1(secret))) << secret;
    // A server address is no secret: collecting every string of the document would fail here.
    EXPECT_FALSE(secrets.contains(QStringLiteral("v.example.com")));

    const QString line = QStringLiteral("FATAL[0000] outbounds[1].password: trojan-pass is not valid for ") +
                         QString::fromLatin1(coreconfig_test::kUuid1) + QStringLiteral(" (obfs-pass)");
    EXPECT_EQ(CoreOutputMask::maskFor(line, document),
              QStringLiteral("FATAL[0000] outbounds[1].password: *** is not valid for *** (***)"));
}

TEST(CoreOutputMask, EdgeCases) {
    struct Case {
        const char *name;
        const char *document;
        const char *text;
        const char *masked;
    };
    // In the second case, replacing abc first would turn xabcx into x***x and show its outer
    // letters; the longer secret has to go first. In the third, an empty password used as a search
    // text would match between all characters.
    const Case cases[] = {
        {"not a document: nothing is known to mask", "not json", "pw-1 failed", "pw-1 failed"},
        {"a secret inside a longer one is not left half shown", R"({"a":{"password":"abc"},"b":[{"uuid":"xabcx"}]})",
         "xabcx and abc", "*** and ***"},
        {"empty and non-text values are no secrets", R"({"password":"","uuid":7,"secret":null})", "7 null", "7 null"},
        {"every occurrence", R"({"password":"pw"})", "pw,pw;pw", "***,***;***"},
        {"text without secrets stays", R"({"password":"pw"})", "FATAL[0000] bind: address in use",
         "FATAL[0000] bind: address in use"},
    };
    // EXPECT_EQ lets the loop go on after a failure, and the streamed name tells which row failed.
    for (const Case &c : cases)
        EXPECT_EQ(CoreOutputMask::maskFor(QString::fromUtf8(c.text), QString::fromUtf8(c.document)), QString::fromUtf8(c.masked))
            << c.name;
}

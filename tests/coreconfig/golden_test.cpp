// The example documents: exact golden files (except the random control API secret),
// each accepted by the fake core's check run as a real process.
#include "coreconfig_support.h"
#include "support/test_env.h"

#include <QTemporaryDir>

using namespace coreconfig_test;

namespace {

// The path leads into the source tree, not the build folder, so an update run rewrites the files
// kept with the sources.
QString goldenPath(const std::string &name) {
    return QStringLiteral(QELM_SOURCE_DIR "/tests/coreconfig/golden/") + QString::fromStdString(name) +
           QStringLiteral(".json");
}

} // namespace

TEST(GoldenDocuments, MatchTheFilesAndPassTheCoreCheck) {
    QTemporaryDir dir;
    for (const auto &c : goldenCases()) {
        SCOPED_TRACE(c.name);
        const QString text = buildDocument("golden_" + c.name, c.nodes, c.options);
        // The secret is random, so the raw text would never match a file. Only the comparison uses
        // the masked copy; the core check below gets the real text. The files end with a newline
        // that the builder does not write.
        const QString masked = maskSecret(text) + u'\n';
        // The variable counts as set even when its value is empty. The file object goes out of
        // scope at the end of the block, which flushes and closes it before it is opened again for
        // reading; the core check still runs on the new document.
        if (qEnvironmentVariableIsSet("QELM_UPDATE_GOLDEN")) {
            QFile out(goldenPath(c.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(masked.toUtf8());
        }
        QFile golden(goldenPath(c.name));
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << goldenPath(c.name).toStdString();
        EXPECT_EQ(masked.toStdString(), golden.readAll().toStdString());

        const CheckRun run = runCoreCheck(text, dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
        EXPECT_TRUE(run.stdErr.isEmpty()) << run.stdErr.toStdString();
    }
}

TEST(GoldenDocuments, EveryBuildGetsAFreshSecretUnlessOneIsGiven) {
    const auto secretOf = [](const QString &document) {
        const auto doc = Json::parse(document.toStdString());
        return QString::fromStdString(doc["experimental"]["clash_api"]["secret"].get<std::string>());
    };
    const auto c = goldenCases().front();
    const QString a = secretOf(buildDocument("secret_a", c.nodes, c.options));
    const QString b = secretOf(buildDocument("secret_b", c.nodes, c.options));
    // 32 hexadecimal digits are 16 bytes, or 128 bits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    SingboxBuildOptions kept = c.options;
    kept.clashApiSecret = a; // a hot reload keeps the running core's secret
    EXPECT_EQ(secretOf(buildDocument("secret_kept", c.nodes, kept)), a);
}

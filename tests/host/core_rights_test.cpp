// Root rights for the core through the administrator prompt, and taking them back.
#include "host_fixture.h"

#include "platform/os/core_rights.h"

#include <sys/stat.h>

namespace {

using Kind = Answer::Kind;

json tunArgs(const QString &path) { return json{{"binaryPath", path.toStdString()}}; }

// A path that needs every kind of quoting: a single quote for the shell, a double
// quote and a backslash for the AppleScript string literal.
const QString kHostilePath = QStringLiteral("/tmp/a'b\"c\\d/core");

TEST_F(HostTest, TheMacPromptRunsTheExactAppleScriptText) {
    window->setOsBackendForTesting(platform::AdminBackend::MacOS);
    EXPECT_TRUE(callSingbox(QStringLiteral("setTunPermission"), tunArgs(kHostilePath)).isValue(true));
    const auto calls = toolCalls(QStringLiteral("osascript"));
    ASSERT_EQ(calls.size(), 1u);
    const QString expected = QString::fromUtf8(
        R"(do shell script "chown root '/tmp/a'\\''b\"c\\d/core' && chmod 4755 '/tmp/a'\\''b\"c\\d/core'" with administrator privileges)");
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("-e"), expected}));
    // The shell gets back the command with the path quoted the same way twice.
    EXPECT_EQ(platform::CoreRights::grantScript(platform::AdminBackend::MacOS, kHostilePath),
              QString::fromUtf8(R"(chown root '/tmp/a'\''b"c\d/core' && chmod 4755 '/tmp/a'\''b"c\d/core')"));
}

TEST_F(HostTest, TheMacPromptsFailuresMapToTheChannelErrors) {
    window->setOsBackendForTesting(platform::AdminBackend::MacOS);
    struct Case {
        const char *name;
        QByteArray stdErr;
        QString code;
        QString message;
    };
    const Case cases[] = {
        {"cancelled", "0:95: execution error: User canceled. (-128)\n", QStringLiteral("AUTH_CANCELLED"),
         QStringLiteral("用户取消了授权")},
        {"shell failure", "0:95: execution error: chown: /x/core: No such file or directory (1)\n",
         QStringLiteral("PERMISSION_FAILED"), QStringLiteral("chown: /x/core: No such file or directory")},
        {"no script error", "something odd\n", QStringLiteral("PERMISSION_FAILED"), QStringLiteral("授权失败")},
    };
    scriptTool(QStringLiteral("osascript"), QStringLiteral("exit"), "1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scriptTool(QStringLiteral("osascript"), QStringLiteral("stderr"), c.stdErr);
        const Answer a = callSingbox(QStringLiteral("setTunPermission"), tunArgs(corePath));
        EXPECT_EQ(a.kind, Kind::Error);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.message, c.message);
        EXPECT_TRUE(a.details.is_null());
    }
}

TEST_F(HostTest, TheLinuxPromptGrantsOnlyTheTunCapabilities) {
    ASSERT_EQ(window->osBackend(), platform::AdminBackend::Linux);
    EXPECT_TRUE(callSingbox(QStringLiteral("setTunPermission"), tunArgs(kHostilePath)).isValue(true));
    const auto calls = toolCalls(QStringLiteral("pkexec"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                     QString::fromUtf8(R"(setcap cap_net_admin,cap_net_bind_service+ep '/tmp/a'\''b"c\d/core')")}));
    for (const QString &arg : calls[0]) {
        EXPECT_FALSE(arg.contains(QStringLiteral("chown")));
        EXPECT_FALSE(arg.contains(QStringLiteral("4755")));
    }
}

TEST_F(HostTest, TheLinuxPromptsFailuresMapToTheChannelErrors) {
    struct Case {
        const char *exitCode;
        QByteArray stdErr;
        QString code;
        QString message;
    };
    const Case cases[] = {
        {"126", "", QStringLiteral("AUTH_CANCELLED"), QStringLiteral("用户取消了授权")},
        {"127", "Not authorized\n", QStringLiteral("AUTH_CANCELLED"), QStringLiteral("用户取消了授权")},
        {"1", "Failed to set capabilities on file `/x/core' (Operation not supported)\n\n",
         QStringLiteral("PERMISSION_FAILED"),
         QStringLiteral("Failed to set capabilities on file `/x/core' (Operation not supported)")},
        {"2", "", QStringLiteral("PERMISSION_FAILED"), QStringLiteral("授权失败")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exitCode);
        scriptTool(QStringLiteral("pkexec"), QStringLiteral("exit"), c.exitCode);
        scriptTool(QStringLiteral("pkexec"), QStringLiteral("stderr"), c.stdErr);
        const Answer a = callSingbox(QStringLiteral("setTunPermission"), tunArgs(corePath));
        EXPECT_EQ(a.kind, Kind::Error);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.message, c.message);
    }
}

mode_t modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST_F(HostTest, ClearTunPermissionTakesTheSetUidModeAwayAndSaysSo) {
    installFakeCore();
    for (const auto backend : {platform::AdminBackend::MacOS, platform::AdminBackend::Linux}) {
        window->setOsBackendForTesting(backend);
        ASSERT_EQ(::chmod(QFile::encodeName(corePath).constData(), 04755), 0);
        EXPECT_TRUE(callSingbox(QStringLiteral("clearTunPermission"), tunArgs(corePath)).isValue(true));
        EXPECT_EQ(modeOf(corePath), 0755u);
        EXPECT_FALSE(platform::CoreRights::hasElevatedRights(corePath));
    }
    // A file without any rights has nothing to take back.
    EXPECT_TRUE(callSingbox(QStringLiteral("clearTunPermission"), tunArgs(corePath)).isValue(true));
}

TEST_F(HostTest, ClearTunPermissionRemovesFileCapabilitiesWithAPlainCopy) {
    installFakeCore();
    const QString setcap = QStringLiteral("/usr/sbin/setcap");
    if (!QFileInfo(setcap).isExecutable()) GTEST_SKIP() << "setcap is not installed";
    QProcess p;
    p.start(setcap, {QStringLiteral("cap_net_admin,cap_net_bind_service+ep"), corePath});
    p.waitForFinished();
    if (p.exitCode() != 0 || !platform::CoreRights::hasElevatedRights(corePath))
        GTEST_SKIP() << "file capabilities cannot be set here";

    QFile before(corePath);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray content = before.readAll();
    before.close();

    EXPECT_TRUE(callSingbox(QStringLiteral("clearTunPermission"), tunArgs(corePath)).isValue(true));
    EXPECT_FALSE(platform::CoreRights::hasElevatedRights(corePath));
    QFile after(corePath);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), content);
    EXPECT_EQ(modeOf(corePath), 0755u);
}

TEST(AppleScriptError, ReadsNumberAndMessage) {
    const auto e = platform::CoreRights::parseAppleScriptError(QStringLiteral("0:95: execution error: User canceled. (-128)\n"));
    EXPECT_EQ(e.number, -128);
    EXPECT_EQ(e.message, QStringLiteral("User canceled."));
    const auto none = platform::CoreRights::parseAppleScriptError(QStringLiteral("garbage"));
    EXPECT_FALSE(none.number.has_value());
    EXPECT_TRUE(none.message.isEmpty());
}

} // namespace

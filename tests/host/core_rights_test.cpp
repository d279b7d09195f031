// Root rights for the core through the administrator prompt, and taking them back.
#include "host_fixture.h"

#include "platform/os/admin_prompt.h"
#include "platform/os/core_rights.h"

#include <QStandardPaths>

#include <sys/stat.h>

namespace {

using Kind = Answer::Kind;

json tunArgs(const QString &path) { return json{{"binaryPath", path.toStdString()}}; }

// A folder name that needs every kind of quoting: a single quote, blanks and command
// substitution for the shell, a double quote and a backslash for the AppleScript string
// literal.
const QString kHostileFolder = QStringLiteral("sup'port $(touch pwned) \"q\" \\ dir");

// Follows links and keeps all twelve mode bits, so a set-uid file reads as 04755 and can't pass
// for 0755. A path that can't be read gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Looks at the path itself through lstat, so a link answers with its own owner and not with that
// of the file behind it.
uid_t ownerOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_uid;
}

QByteArray bytesOf(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The prompt runs its script for real (as root here): pkexec and setcap are stand-ins,
// every other tool is the system's.
class CoreRightsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        qputenv("PATH", pathWithFakeTools(env.path() + QStringLiteral("/bin"), {"pkexec", "setcap", "osascript"},
                                          m_oldPath));
        // The host looks for setcap in a list of directories of its own, not just on PATH. The
        // list is static and outlives the test, so TearDown has to empty it again.
        platform::CoreRights::setSetcapDirectoriesForTesting({QStringLiteral(QELM_FAKE_TOOLS_DIR)});
        scriptTool(QStringLiteral("pkexec"), QStringLiteral("exec"), "");
        folder = env.path() + QLatin1Char('/') + kHostileFolder;
        core = folder + QStringLiteral("/core");
        // The mode mkpath gives depends on the umask. The chmod below fixes it at 0755, so the
        // 0700 read after a grant can only come from the grant.
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        installFakeCore(core);
    }
    void TearDown() override {
        platform::CoreRights::setSetcapDirectoriesForTesting({});
        HostTest::TearDown();
    }
    // One whole setTunPermission call through the window. It returns once the answer is there, so
    // files and the tool log can be read right after it.
    Answer grant() { return callSingbox(QStringLiteral("setTunPermission"), tunArgs(core)); }

    QString folder;
    QString core;
};

// Follows a grant to its end with a folder name that breaks careless quoting, then looks at the
// tool log, the core, its folder and the places where an expanded folder name would leave a trace.
TEST_F(CoreRightsTest, TheLinuxPromptGivesTheTunCapabilitiesToACheckedCopyInAClosedFolder) {
    const QByteArray content = bytesOf(core);
    EXPECT_TRUE(grant().isValue(true));

    const auto setcap = toolCalls(QStringLiteral("setcap"));
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(setcap.size(), 1u);
    // The path is relative: the script has entered its working folder and names the copy there.
    // The core's own path, with all its quotes and blanks, never reaches setcap.
    EXPECT_EQ(setcap[0], (QStringList{QStringLiteral("cap_net_admin,cap_net_bind_service+ep"), QStringLiteral("./core")}));
    // The copy took the core's place: the same bytes, the user's, runnable by the user
    // alone, in a folder no one else may enter; nothing else is left behind.
    EXPECT_EQ(bytesOf(core), content);
    EXPECT_EQ(ownerOf(core), ::getuid());
    EXPECT_EQ(modeOf(core), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Hidden entries are listed too, so a working folder whose name starts with a dot would show
    // up as a leftover.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"core"});
    // The folder name contains $(touch pwned). Had a shell expanded it, a file of that name would
    // stand in the directory the shell was in at that moment.
    EXPECT_FALSE(QFileInfo::exists(env.path() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pwned")));
}

TEST_F(CoreRightsTest, TheCapabilitiesLandOnTheCoreThatRuns) {
    const QString realSetcap = QStandardPaths::findExecutable(QStringLiteral("setcap"), {"/usr/sbin", "/sbin"});
    if (realSetcap.isEmpty()) GTEST_SKIP() << "setcap is not installed";
    QFile::remove(env.path() + QStringLiteral("/bin/setcap"));
    QFile::link(realSetcap, env.path() + QStringLiteral("/bin/setcap"));
    const Answer a = grant();
    // Both "Operation not permitted" and "Operation not supported" contain these words, and both
    // can mean that this system or file system takes no file capabilities. Any other failure goes
    // on to the next check and fails there with its message.
    if (!a.isValue(true) && a.message.contains(QStringLiteral("Operation not"))) GTEST_SKIP() << "no file capabilities here";
    EXPECT_TRUE(a.isValue(true)) << a.message.toStdString();
    // Asked at the core's final path: the capabilities were set on the copy and have to survive
    // its move into place.
    EXPECT_TRUE(platform::CoreRights::hasElevatedRights(core));
    EXPECT_EQ(modeOf(core), 0700u);
    // Preparing it for a start keeps it closed to other users.
    EXPECT_TRUE(callSingbox(QStringLiteral("installBinary"), json{{"path", core.toStdString()}}).isValue(true));
    EXPECT_EQ(modeOf(core), 0700u);
}

// Changes the core or its folder in the gap between the consent and the script. Each case must end
// with the error of the check that noticed it, and before setcap is reached.
TEST_F(CoreRightsTest, AFileReplacedAfterTheConsentGetsNoRights) {
    // The file the link case points at. Its mode and owner are compared after each case: a script
    // that followed the link would leave its traces here.
    const QString shadowLike = env.path() + QStringLiteral("/root-only");
    writeConfig(json::object(), shadowLike);
    ::chmod(QFile::encodeName(shadowLike).constData(), 0600);
    const QString elsewhere = env.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    struct Case {
        const char *what;
        QString meanwhile;  // shell lines run between the prompt and the script
        QString message;
    };
    // The lines in Case::meanwhile go through a shell as well, so the paths in them need the same
    // quoting as those in the real script.
    const QString q = platform::shellQuote(core);
    // Handing a file to uid 65534 takes root's rights. In the last case the folder's name leads to
    // a directory of that uid, and the expected error still names the path the user gave, not the
    // place the link leads to.
    const Case cases[] = {
        {"a link to another file", "rm -f " + q + " && ln -s " + platform::shellQuote(shadowLike) + " " + q,
         core + QStringLiteral(": not a regular file")},
        {"a file of another user", "chown 65534 " + q, core + QStringLiteral(": not owned by the user")},
        {"other contents", "echo changed >> " + q, core + QStringLiteral(": changed after it was checked")},
        {"a folder of another user", "chown 65534 " + platform::shellQuote(folder),
         folder + QStringLiteral(": not owned by the user")},
        {"a folder replaced by a link",
         "mv " + platform::shellQuote(folder) + " " + platform::shellQuote(elsewhere + "/moved") + " && ln -s " +
             platform::shellQuote(elsewhere) + " " + platform::shellQuote(folder) + " && chown 65534 " +
             platform::shellQuote(elsewhere),
         folder + QStringLiteral(": not owned by the user")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(folder);  // a link left by the case before
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(elsewhere);
        // Makes the folder again if a case moved it away. The chown below takes it back from uid
        // 65534; otherwise the next case would stop at the folder's owner and never reach its own
        // check.
        QDir().mkpath(folder);
        ::chown(QFile::encodeName(folder).constData(), ::getuid(), ::getgid());
        // installFakeCore removes the old name before it copies. After the first case that name is
        // a link, and only the link goes; copying through it would write into shadowLike.
        installFakeCore(core);
        // The log grows over the loop. Without this, a setcap call from one case would be counted
        // in the next.
        QFile::remove(toolsLog);
        scriptTool(QStringLiteral("pkexec"), QStringLiteral("hook"), c.meanwhile.toUtf8());
        const Answer a = grant();
        EXPECT_EQ(a.kind, Kind::Error);
        EXPECT_EQ(a.code, QStringLiteral("PERMISSION_FAILED"));
        // The whole message is compared because all five cases share one code; only the text tells
        // which check stopped the script.
        EXPECT_EQ(a.message, c.message);
        EXPECT_TRUE(toolCalls(QStringLiteral("setcap")).empty());
        EXPECT_EQ(modeOf(shadowLike), 0600u);
        EXPECT_EQ(ownerOf(shadowLike), ::getuid());
    }
}

TEST_F(CoreRightsTest, TheMacPromptGivesRootsSetUidModeOnlyToTheCheckedCopy) {
    window->setOsBackendForTesting(platform::AdminBackend::MacOS);
    QFile::remove(env.path() + QStringLiteral("/tools/pkexec.exec"));
    EXPECT_TRUE(grant().isValue(true));
    const auto calls = toolCalls(QStringLiteral("osascript"));
    ASSERT_EQ(calls.size(), 1u);
    // Rebuilds the script from the same path, hash and user id. The hash is taken after the grant,
    // which works because the core's contents are the same before and after it.
    const QString script = platform::CoreRights::grantScript(platform::AdminBackend::MacOS, core,
                                                             platform::fileSha256(core), ::getuid());
    // The whole script travels as the single argument after -e, so no second shell splits it on
    // the way to osascript.
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("-e"), platform::AdminPrompt::appleScriptFor(script)}));
    // The AppleScript string literal gives the shell back the script unchanged.
    EXPECT_EQ(platform::AdminPrompt::appleScriptFor(QStringLiteral("a\"b\\c")),
              QStringLiteral("do shell script \"a\\\"b\\\\c\" with administrator privileges"));
    // Root's rights go to the copy, which then takes the core's place; the core's own
    // path is never handed to chown or chmod.
    EXPECT_TRUE(script.contains(QStringLiteral("cd -P -- ") + platform::shellQuote(folder) + QStringLiteral(" ||")));
    // The order matters: a change of owner can drop the set-uid bit, so chmod comes second. The &&
    // keeps a failed chown from leaving a set-uid file that belongs to someone else. 4755 is 4000
    // for set-uid plus 0755.
    EXPECT_TRUE(script.contains(QStringLiteral("chown root ./core && chmod 4755 ./core")));
    // The copy lies one folder below the core, so the move is a rename that swaps the file in one
    // step.
    EXPECT_TRUE(script.contains(QStringLiteral("mv -f ./core '../core'")));
    EXPECT_FALSE(script.contains(QStringLiteral("chown root ") + platform::shellQuote(core)));
}

TEST_F(HostTest, TheMacPromptsFailuresMapToTheChannelErrors) {
    window->setOsBackendForTesting(platform::AdminBackend::MacOS);
    installFakeCore();
    struct Case {
        const char *name;
        QByteArray stdErr;
        QString code;
        QString message;
    };
    // The number in the last brackets decides: -128 is a cancelled dialog, while 1 is the shell's
    // own status and lets the text before it through as the message. A line that can't be parsed
    // gets the fixed text.
    const Case cases[] = {
        {"cancelled", "0:95: execution error: User canceled. (-128)\n", QStringLiteral("AUTH_CANCELLED"),
         QStringLiteral("用户取消了授权")},
        {"shell failure", "0:95: execution error: chown: /x/core: No such file or directory (1)\n",
         QStringLiteral("PERMISSION_FAILED"), QStringLiteral("chown: /x/core: No such file or directory")},
        {"no script error", "something odd\n", QStringLiteral("PERMISSION_FAILED"), QStringLiteral("授权失败")},
    };
    // Written once, as each case fails with the same exit status; only the error text changes in
    // the loop.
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

TEST_F(HostTest, TheLinuxPromptsFailuresMapToTheChannelErrors) {
    installFakeCore();
    // Needed on machines without setcap, where the lookup would fail first and hide the pkexec
    // errors. HostTest's TearDown doesn't reset it, so the last line of this test does.
    platform::CoreRights::setSetcapDirectoriesForTesting({QStringLiteral(QELM_FAKE_TOOLS_DIR)});
    struct Case {
        const char *exitCode;
        QByteArray stdErr;
        QString code;
        QString message;
        // Cases that leave this out expect null, so the one comparison in the loop also proves
        // that other errors carry no details.
        json details = nullptr;
    };
    // Only 126 is the dismissed dialog; 127 is a refusal (or a missing command), unless
    // pkexec says that nobody could be asked at all.
    const Case cases[] = {
        {"127", "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
         QStringLiteral("ADMIN_UNAVAILABLE"),
         QStringLiteral("Error getting authority: Error initializing authority: Could not connect: No such file or directory"),
         "no_authority"},
        {"127", "Error executing command as another user: No authentication agent found.\n", QStringLiteral("ADMIN_UNAVAILABLE"),
         QStringLiteral("Error executing command as another user: No authentication agent found."), "no_agent"},
        {"126", "", QStringLiteral("AUTH_CANCELLED"), QStringLiteral("用户取消了授权")},
        {"127", "Error executing command as another user: Not authorized\n", QStringLiteral("PERMISSION_FAILED"),
         QStringLiteral("Error executing command as another user: Not authorized")},
        {"127", "", QStringLiteral("PERMISSION_FAILED"), QStringLiteral("未获授权（pkexec 127）")},
        {"1", "Failed to set capabilities on file `/x/core' (Operation not supported)\n\n",
         QStringLiteral("PERMISSION_FAILED"),
         QStringLiteral("Failed to set capabilities on file `/x/core' (Operation not supported)")},
        {"2", "", QStringLiteral("PERMISSION_FAILED"), QStringLiteral("授权失败")},
    };
    // Both files are rewritten for each case, so an empty error text replaces the one before it.
    // Blank line ends are trimmed from the message. Without any text, 127 gets a message with its
    // number and 2 gets the general one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exitCode);
        scriptTool(QStringLiteral("pkexec"), QStringLiteral("exit"), c.exitCode);
        scriptTool(QStringLiteral("pkexec"), QStringLiteral("stderr"), c.stdErr);
        const Answer a = callSingbox(QStringLiteral("setTunPermission"), tunArgs(corePath));
        EXPECT_EQ(a.kind, Kind::Error);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.message, c.message);
        EXPECT_EQ(a.details, c.details);
    }

    // No pkexec on this system: nobody is asked, and the answer says why.
    const QByteArray path = qgetenv("PATH");
    // An existing but empty folder as the whole PATH, so that no pkexec of the system can be found
    // either.
    QDir().mkpath(env.path() + QStringLiteral("/no-tools"));
    qputenv("PATH", QFile::encodeName(env.path() + QStringLiteral("/no-tools")));
    const Answer noTool = callSingbox(QStringLiteral("setTunPermission"), tunArgs(corePath));
    qputenv("PATH", path);
    EXPECT_EQ(noTool.code, QStringLiteral("ADMIN_UNAVAILABLE"));
    EXPECT_EQ(noTool.details, "tool_missing");

    // No setcap where root would look for it: said so, and no password is asked for.
    QFile::remove(toolsLog);
    // This folder is never created, so the lookup fails even where setcap is installed. The log
    // was removed just above, which is what gives the empty pkexec list below its meaning.
    platform::CoreRights::setSetcapDirectoriesForTesting({env.path() + QStringLiteral("/empty")});
    const Answer missing = callSingbox(QStringLiteral("setTunPermission"), tunArgs(corePath));
    EXPECT_EQ(missing.code, QStringLiteral("PERMISSION_FAILED"));
    EXPECT_EQ(missing.message, QStringLiteral("找不到 setcap 命令（libcap2-bin），无法授予 TUN 权限"));
    EXPECT_TRUE(toolCalls(QStringLiteral("pkexec")).empty());
    platform::CoreRights::setSetcapDirectoriesForTesting({});
}

TEST_F(HostTest, ClearTunPermissionTakesTheSetUidModeAwayAndSaysSo) {
    installFakeCore();
    // The mode is set again in each round, because the round before has just taken it away.
    for (const auto backend : {platform::AdminBackend::MacOS, platform::AdminBackend::Linux}) {
        window->setOsBackendForTesting(backend);
        ASSERT_EQ(::chmod(QFile::encodeName(corePath).constData(), 04755), 0);
        EXPECT_TRUE(callSingbox(QStringLiteral("clearTunPermission"), tunArgs(corePath)).isValue(true));
        // Just the set-uid bit goes: 04755 becomes 0755, and the core stays runnable.
        EXPECT_EQ(modeOf(corePath), 0755u);
        EXPECT_FALSE(platform::CoreRights::hasElevatedRights(corePath));
    }
    // A file without any rights has nothing to take back.
    EXPECT_TRUE(callSingbox(QStringLiteral("clearTunPermission"), tunArgs(corePath)).isValue(true));
}

TEST_F(HostTest, ClearTunPermissionRemovesFileCapabilitiesWithAPlainCopy) {
    installFakeCore();
    // The full path is needed, since a bare name would find the fake setcap that the fixture put
    // first on PATH.
    const QString setcap = QStringLiteral("/usr/sbin/setcap");
    if (!QFileInfo(setcap).isExecutable()) GTEST_SKIP() << "setcap is not installed";
    QProcess p;
    p.start(setcap, {QStringLiteral("cap_net_admin,cap_net_bind_service+ep"), corePath});
    p.waitForFinished();
    // The exit status alone is not enough. If the capabilities did not stick, the check after the
    // clearing would pass with nothing removed.
    if (p.exitCode() != 0 || !platform::CoreRights::hasElevatedRights(corePath))
        GTEST_SKIP() << "file capabilities cannot be set here";

    // The contents are kept for comparison because file capabilities belong to the file and not to
    // its bytes: a fresh copy loses them, but must lose nothing else.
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

// From "User canceled. (-128)" come the number -128 and the text before the brackets. Text of
// another form gives no number at all, not 0, so a caller can tell it from a real error number.
TEST(AppleScriptError, ReadsNumberAndMessage) {
    const auto e = platform::CoreRights::parseAppleScriptError(QStringLiteral("0:95: execution error: User canceled. (-128)\n"));
    EXPECT_EQ(e.number, -128);
    EXPECT_EQ(e.message, QStringLiteral("User canceled."));
    const auto none = platform::CoreRights::parseAppleScriptError(QStringLiteral("garbage"));
    EXPECT_FALSE(none.number.has_value());
    EXPECT_TRUE(none.message.isEmpty());
}

} // namespace

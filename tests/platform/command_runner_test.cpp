/*
 * Starts real child programs through CommandRunner::run and checks what the result says about exit
 * code, output, time limit and failed starts. Most tests wait for the end with runTask; the one on
 * the time limit keeps the task in a Running, so that it can move the clock while the child
 * sleeps.
 */
#include "platform/command_runner.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

using platform::CommandRunner;
using namespace std::chrono_literals;

TEST(CommandRunner, CollectsExitCodeAndOutputWithoutAShell) {
    auto r = runTask(CommandRunner::run("sh", {"-c", "echo out; echo err >&2; exit 3"}));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.stdOut, QStringLiteral("out\n"));
    EXPECT_EQ(r.stdErr, QStringLiteral("err\n"));
    EXPECT_FALSE(r.ok());
    // With text on both streams, the line comes from the error output, without its newline.
    EXPECT_EQ(r.lastLine(), QStringLiteral("err"));

    // Arguments reach the program as given: no word splitting, no expansion.
    auto echo = runTask(CommandRunner::run("printf", {"%s|", "a b", "$HOME", "; rm -rf /"}));
    // printf repeats its format for each argument, so the bars show where each one ended: three
    // arguments, three bars.
    EXPECT_EQ(echo.stdOut, QStringLiteral("a b|$HOME|; rm -rf /|"));
}

TEST(CommandRunner, EndsAProgramAfterItsTimeoutAndReportsMissingPrograms) {
    // The limit on the test's clock: the program is ended when it passes.
    SteppedClock clock;
    Running<platform::CommandResult> sleeping(CommandRunner::run("sleep", {"10"}, {.timeout = 100ms}));
    // The limit must be waiting on the clock before time is moved, or the steps below would not
    // count towards it.
    waitUntil([&] { return clock.isWaiting(100ms, SteppedClock::Kind::limit); });
    clock.advance(99ms);
    EXPECT_FALSE(sleeping.over());
    clock.advance(1ms);
    const auto r = sleeping.result();
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());

    // A program that cannot be started is told by `started`, not by an exception.
    auto missing = runTask(CommandRunner::run("no-such-tool-qelm", {}));
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok());
}

TEST(CommandRunner, FindsProgramsOnPathAndPassesEnvironment) {
    QTemporaryDir dir;
    QFile tool(dir.path() + "/networksetup");
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho \"fake $QELM_T $*\"\n");
    // The script must be written out and closed before it is run; Linux refuses to execute a file
    // still open for writing.
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // The folder goes in front, so this script is found before a system tool of the same name.
    qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QELM_T", "x");
    auto r = runTask(CommandRunner::run("networksetup", {"-listallnetworkservices"}, {.environment = env}));
    // PATH belongs to the whole process, so it is put back for the tests that follow.
    qputenv("PATH", oldPath);
    EXPECT_EQ(r.stdOut, QStringLiteral("fake x -listallnetworkservices\n"));
}

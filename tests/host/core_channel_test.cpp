// The core-control channel with the fake core as the host's child process.
#include "host_fixture.h"

#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace {

using Kind = Answer::Kind;

TEST_F(HostTest, StartAnswersTrueAfterTheLivenessCheckWithExactArgvAndEnvironment) {
    installFakeCore();
    writeConfig();
    const auto before = clock.now();
    const Answer a = startCore();
    ASSERT_TRUE(a.isValue(true)) << a.message.toStdString();
    // The clock is stepped by the test, so the time passed can be compared exactly: an answer
    // given before the liveness check is over fails here, and so does one given later.
    EXPECT_EQ(clock.now() - before, platform::durations::coreLivenessCheck());

    const auto starts = records("start");
    ASSERT_EQ(starts.size(), 1u);
    const json &s = starts[0];
    // Compared as a whole list, so an added or reordered argument fails too.
    EXPECT_EQ(s["argv"], json({corePath.toStdString(), "run", "-c", configPath.toStdString()}));
    // The environment the core itself recorded, compared whole: the system directories come before
    // the host's own PATH, and no other variable of the host is passed down.
    const json expectedEnv{
        {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin:" + qgetenv("PATH").toStdString()},
        {"ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", "true"},
    };
    EXPECT_EQ(s["env"], expectedEnv);
    EXPECT_EQ(s["cwd"], QDir::currentPath().toStdString());
    // The pid the core wrote down is the one the host holds, so signals sent to childPid() reach
    // the core itself and not a wrapper around it.
    EXPECT_EQ(s["pid"].get<qint64>(), window->core()->childPid());
    EXPECT_TRUE(callSingbox(QStringLiteral("isRunning")).isValue(true));

    // The error log is there, empty, and only the user's.
    const QString log = env.supportDir() + QStringLiteral("/core.stderr.log");
    ASSERT_TRUE(QFileInfo::exists(log));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The core file was made executable; a Linux build runs no quarantine tool.
    EXPECT_TRUE(QFileInfo(corePath).isExecutable());
    EXPECT_TRUE(toolCalls(QStringLiteral("xattr")).empty());
}

// A host PATH that is unset and one that is empty differ. Unset, /usr/bin:/bin is appended in its
// place; empty, nothing follows the last colon, as in "/usr/sbin:/usr/bin:/sbin:/bin:".
TEST(CoreEnvironment, IsExactlyPathAndTheDeprecatedOutboundsSwitch) {
    struct Case {
        std::optional<QString> hostPath;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("/opt/tools"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin:/opt/tools")},
        {std::nullopt, QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin:/usr/bin:/bin")},
        {QString(), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin:")},
    };
    for (const Case &c : cases) {
        const QProcessEnvironment e = CoreProcess::coreEnvironment(c.hostPath);
        // The count is what makes it exact: with two keys, and both checked below, no third can
        // slip in.
        EXPECT_EQ(e.keys().size(), 2);
        EXPECT_EQ(e.value(QStringLiteral("PATH")), c.expected);
        EXPECT_EQ(e.value(QStringLiteral("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS")), QStringLiteral("true"));
    }
}

TEST_F(HostTest, ReloadDeliversExactlyOneSighup) {
    installFakeCore();
    writeConfig();
    ASSERT_TRUE(startCore().isValue(true));
    EXPECT_TRUE(callSingbox(QStringLiteral("reloadConfig")).isValue(true));
    // A signal of the test's own after it: the core takes the signals sent before it
    // first, so once it has taken this one, it has taken every SIGHUP the host sent.
    ::kill(pid_t(window->core()->childPid()), SIGUSR1);
    // The reload has a record apart from those of the signals, so both are waited for before
    // either is read.
    waitUntil([&] { return records("signal").size() >= 2 && !records("reload").empty(); });
    const auto signals_ = records("signal");
    // One SIGHUP and the test's own SIGUSR1. A second SIGHUP from the host would make three.
    ASSERT_EQ(signals_.size(), 2u);
    EXPECT_EQ(signals_[0]["signal"], "SIGHUP");
    EXPECT_EQ(signals_[1]["signal"], "SIGUSR1");
    EXPECT_EQ(records("reload")[0]["ok"], true);
    EXPECT_TRUE(callSingbox(QStringLiteral("isRunning")).isValue(true));
}

TEST_F(HostTest, StopEndsTheChildSweepsAndLeavesNothingToReload) {
    installFakeCore();
    writeConfig();
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 pid = window->core()->childPid();
    // Counted before the stop, so that a sweep made by the start does not pass for one made by the
    // stop.
    const size_t sweepsBefore = toolCalls(QStringLiteral("pkill")).size();

    EXPECT_TRUE(callSingbox(QStringLiteral("stop")).isValue(nullptr));
    // Checked without waiting: the stop answers only after the child has ended.
    EXPECT_FALSE(processAlive(pid));
    const auto exits = records("exit");
    ASSERT_EQ(exits.size(), 1u);
    // The core wrote its exit record itself, which a killed process cannot do, so the terminate
    // request was enough.
    EXPECT_EQ(exits[0]["reason"], "SIGTERM");

    // pkill ends only this user's matches; what pgrep finds is checked the same way.
    const QStringList sweepArgs{QStringLiteral("-f"), CoreProcess::strayPattern()};
    const auto pkills = toolCalls(QStringLiteral("pkill"));
    ASSERT_EQ(pkills.size(), sweepsBefore + 1);
    EXPECT_EQ(pkills.back(), QStringList({QStringLiteral("-U"), QString::number(::getuid())}) + sweepArgs);
    ASSERT_FALSE(toolCalls(QStringLiteral("pgrep")).empty());
    EXPECT_EQ(toolCalls(QStringLiteral("pgrep")).back(), sweepArgs);

    EXPECT_TRUE(callSingbox(QStringLiteral("isRunning")).isValue(false));
    // With the child gone there is no process to signal. That is an error with a code of its own,
    // where isRunning simply answers false.
    const Answer reload = callSingbox(QStringLiteral("reloadConfig"));
    EXPECT_EQ(reload.kind, Kind::Error);
    EXPECT_EQ(reload.code, QStringLiteral("NOT_RUNNING"));
    EXPECT_EQ(reload.message, QStringLiteral("sing-box 未运行，无法重载"));
    EXPECT_TRUE(reload.details.is_null());
}

TEST_F(HostTest, ReloadBeforeAnyStartAnswersNotRunningAndStopWithoutChildStillSweeps) {
    EXPECT_EQ(callSingbox(QStringLiteral("reloadConfig")).code, QStringLiteral("NOT_RUNNING"));
    // The stop takes no arguments, and one given anyway is ignored. Nothing earlier in this test
    // sweeps, so the counts below are exactly one each.
    EXPECT_TRUE(callSingbox(QStringLiteral("stop"), json{{"ignored", 1}}).isValue(nullptr));
    EXPECT_EQ(toolCalls(QStringLiteral("pkill")).size(), 1u);
    EXPECT_EQ(toolCalls(QStringLiteral("pgrep")).size(), 1u);
}

TEST_F(HostTest, StopKillsAChildThatIgnoresTheTerminateRequest) {
    installFakeCore();
    writeConfig(json{{"ignore_signals", {"SIGTERM"}}});
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 pid = window->core()->childPid();
    // The child takes the terminate request and stays: it is killed once the grace has
    // passed.
    Running<json> stop(invokeSingbox(QStringLiteral("stop"), nullptr));
    const auto grace = platform::durations::coreStopGrace();
    // Both conditions are needed before the clock moves. The signal's record shows that the child
    // has taken the request and stayed, and the waiting limit shows that the host is already
    // timing the grace, so the whole advance counts towards it.
    waitUntil([&] { return !records("signal").empty() && clock.isWaiting(grace, SteppedClock::Kind::limit); });
    // The two steps pin the limit: 1 ms before the end of the grace the child must still live, and
    // at its end it is killed.
    clock.advance(grace - 1ms);
    EXPECT_TRUE(processAlive(pid));
    clock.advance(1ms);
    EXPECT_TRUE(answerOf(stop).isValue(nullptr));
    EXPECT_FALSE(processAlive(pid));
    const auto signals_ = records("signal");
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0]["ignored"], true);
    EXPECT_TRUE(records("exit").empty());  // it never got to end by itself
}

// The message ends with the last line of the error output that is not empty, while the details
// keep all the lines without the empty ones at the end. Lines "first problem", "second problem",
// "", "" give "second problem" in the message and "first problem\nsecond problem" in the details.
TEST_F(HostTest, ACoreThatExitsEarlyAnswersStartFailedWithItsLastErrorLine) {
    struct Case {
        const char *name;
        json fake;
        QString message;
        std::string details;
    };
    // The "node" fields put the password and uuid into the configuration, and the core then quotes
    // them in its error. They must come out as *** in the message and in the details alike. In the
    // last case the file is removed before the check, so the values to mask cannot be read from it
    // then.
    const Case cases[] = {
        {"two lines then empty lines", json{{"stderr", {"first problem", "second problem", "", ""}}, {"exit_code", 1}},
         QStringLiteral("sing-box 启动失败：second problem"), "first problem\nsecond problem"},
        {"silent exit", json{{"exit_code", 0}}, QStringLiteral("sing-box 启动失败"), ""},
        {"exit after a delay", json{{"stderr", {"FATAL[0000] start service: bind: address in use"}}, {"exit_after_ms", 20}},
         QStringLiteral("sing-box 启动失败：FATAL[0000] start service: bind: address in use"),
         "FATAL[0000] start service: bind: address in use"},
        {"the configuration's password and uuid quoted back are masked",
         json{{"stderr", {"FATAL[0000] outbounds[0]: bad password pw-quoted-1 for a3c1e2d4-0000-4000-8000-000000000001"}},
              {"exit_code", 1},
              {"node", {{"password", "pw-quoted-1"}, {"uuid", "a3c1e2d4-0000-4000-8000-000000000001"}}}},
         QStringLiteral("sing-box 启动失败：FATAL[0000] outbounds[0]: bad password *** for ***"),
         "FATAL[0000] outbounds[0]: bad password *** for ***"},
        {"masked even when the configuration is gone before the check",
         json{{"stderr", {"FATAL[0000] outbounds[0]: bad password pw-quoted-2"}},
              {"exit_after_ms", 20},
              {"remove_config", true},
              {"node", {{"password", "pw-quoted-2"}}}},
         QStringLiteral("sing-box 启动失败：FATAL[0000] outbounds[0]: bad password ***"),
         "FATAL[0000] outbounds[0]: bad password ***"},
    };
    installFakeCore();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration also tells the fake core how to behave: what to print, when to exit
        // and with which code. Rewriting it is all that a case needs; the core file stays.
        writeConfig(c.fake);
        const Answer a = startCore();
        EXPECT_EQ(a.kind, Kind::Error);
        EXPECT_EQ(a.code, QStringLiteral("START_FAILED"));
        EXPECT_EQ(a.message, c.message);
        // A core that ends silently gives an empty string here, not null.
        EXPECT_EQ(a.details, json(c.details));
        EXPECT_TRUE(callSingbox(QStringLiteral("isRunning")).isValue(false));
        // A failed start leaves no child behind, so the next case begins with none.
        EXPECT_EQ(window->core()->childPid(), 0);
    }
}

// The file is looked for before the running child is touched. In the other order, a start with a
// wrong path would take down a core that works.
TEST_F(HostTest, AMissingCoreThatCannotBeCopiedAnswersBinaryNotFoundAndLeavesTheRunningChild) {
    installFakeCore();
    writeConfig();
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 pid = window->core()->childPid();

    // Neither this file nor a copy to make it from exists: the fixture's assets hold no core
    // unless a test puts one there.
    const QString missing = env.supportDir() + QStringLiteral("/elsewhere/core");
    const Answer a = callSingbox(QStringLiteral("start"),
                                 json{{"binaryPath", missing.toStdString()}, {"configPath", configPath.toStdString()}});
    EXPECT_EQ(a.kind, Kind::Error);
    EXPECT_EQ(a.code, QStringLiteral("START_FAILED"));
    EXPECT_EQ(a.message, QStringLiteral("binary not found at path: ") + missing);
    const QStringList candidates = CoreProcess::binaryCandidatePaths();
    // The details list the candidate paths in the order of binaryCandidatePaths(), joined by " |
    // ", so a change to that list changes the text of the error.
    EXPECT_EQ(a.details, json((QStringLiteral("checked candidates: ") + candidates.join(QStringLiteral(" | "))).toStdString()));
    EXPECT_EQ(candidates.back(), assetsDir + QStringLiteral("/core/sing-box"));
    EXPECT_EQ(candidates.size(), 3);
    EXPECT_EQ(candidates.front(), QDir::currentPath() + QStringLiteral("/assets/core/sing-box"));

    EXPECT_TRUE(processAlive(pid));
    EXPECT_EQ(window->core()->childPid(), pid);
    EXPECT_TRUE(callSingbox(QStringLiteral("isRunning")).isValue(true));
}

// The file exists but the system cannot run it, so the start gets past the search for the core and
// fails at the spawn. The details say exists=true, which tells this apart from a missing core.
TEST_F(HostTest, ACoreThatCannotBeSpawnedAnswersTheSpawnError) {
    QFile f(corePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a program\n");
    f.close();
    writeConfig();
    const Answer a = startCore();
    EXPECT_EQ(a.kind, Kind::Error);
    EXPECT_EQ(a.code, QStringLiteral("START_FAILED"));
    // The words come from the failed spawn, so the test asks only that there are some.
    EXPECT_FALSE(a.message.isEmpty());
    EXPECT_EQ(a.details, json((QStringLiteral("binaryPath=") + corePath + QStringLiteral(", exists=true, configPath=") +
                               configPath)
                                  .toStdString()));
    EXPECT_EQ(window->core()->childPid(), 0);
}

TEST_F(HostTest, AMissingCoreIsCopiedFromTheInstalledAssetsAndPrepared) {
    QDir().mkpath(assetsDir + QStringLiteral("/core"));
    installFakeCore(assetsDir + QStringLiteral("/core/sing-box"));
    // The asset has no execute bit, so a plain copy would not start: the host has to set the mode
    // after copying.
    QFile::setPermissions(assetsDir + QStringLiteral("/core/sing-box"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeConfig();
    ASSERT_FALSE(QFileInfo::exists(corePath));
    EXPECT_TRUE(startCore().isValue(true));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(corePath).constData(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so the copy must have
    // exactly 0755 and none of those.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(records("start").size(), 1u);
}

TEST_F(HostTest, StartWhileAChildRunsEndsItFirstAndTheNewLogStartsEmpty) {
    installFakeCore();
    writeConfig(json{{"stderr", {"old core talking"}}});
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 first = window->core()->childPid();
    // The second core prints nothing, so any line found in the log at the end would be left over
    // from the first.
    writeConfig();
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 second = window->core()->childPid();
    EXPECT_NE(first, second);
    EXPECT_FALSE(processAlive(first));

    // The first child ended before the second one started.
    const auto all = records();
    // Each record becomes its event and pid, as in "exit@41", so that the records of the two cores
    // can be told apart. Their places in the list give the order in which they were written.
    std::vector<std::string> order;
    for (const json &r : all) order.push_back(r["event"].get<std::string>() + "@" + std::to_string(r["pid"].get<qint64>()));
    const auto exitOfFirst = std::find(order.begin(), order.end(), "exit@" + std::to_string(first));
    const auto startOfSecond = std::find(order.begin(), order.end(), "start@" + std::to_string(second));
    // Both must be found before they are compared: a missing record gives end(), and the
    // comparison would then say nothing about the order.
    ASSERT_NE(exitOfFirst, order.end());
    ASSERT_NE(startOfSecond, order.end());
    EXPECT_LT(exitOfFirst, startOfSecond);

    QFile log(env.supportDir() + QStringLiteral("/core.stderr.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().isEmpty());
}

TEST_F(HostTest, InstallBinaryMakesTheFileExecutableAndAnswersFalseWhenItCannot) {
    QFile f(corePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Without the execute bit to begin with, the mode found after the call can only come from
    // installBinary.
    QFile::setPermissions(corePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(callSingbox(QStringLiteral("installBinary"), json{{"path", corePath.toStdString()}}).isValue(true));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(corePath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const QString missing = env.path() + QStringLiteral("/no/such/core");
    // A file that cannot be made executable is answered with false, not with an error as a failed
    // start is.
    EXPECT_TRUE(callSingbox(QStringLiteral("installBinary"), json{{"path", missing.toStdString()}}).isValue(false));
}

TEST_F(HostTest, TheMacBackendRemovesQuarantineMarksWithTheTool) {
    // Switches the backend on the window itself, so the calls made for macOS can be checked on
    // another system. The file may be empty, as only the arguments given to the tool are looked
    // at.
    window->setOsBackendForTesting(platform::AdminBackend::MacOS);
    QFile f(corePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(callSingbox(QStringLiteral("installBinary"), json{{"path", corePath.toStdString()}}).isValue(true));
    const auto calls = toolCalls(QStringLiteral("xattr"));
    // One call for each mark, quarantine first.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("-d"), QStringLiteral("com.apple.quarantine"), corePath}));
    EXPECT_EQ(calls[1], (QStringList{QStringLiteral("-d"), QStringLiteral("com.apple.provenance"), corePath}));
}

// Covers missing arguments, a wrong container, a wrong type and a wrong key. The key depends on
// the method: installBinary reads "path" and refuses "binaryPath", while setTunPermission does the
// opposite.
TEST_F(HostTest, BadArgumentsAnswerFalseAndDoNothing) {
    installFakeCore();
    writeConfig();
    // A child runs throughout, so a start that ended the old core before checking its arguments
    // would be noticed at the end.
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 pid = window->core()->childPid();
    const std::string core = corePath.toStdString();
    const std::string config = configPath.toStdString();
    struct Case {
        const char *method;
        json arguments;
    };
    const Case cases[] = {
        {"installBinary", nullptr},
        {"installBinary", json::array({core})},
        {"installBinary", json{{"path", 7}}},
        {"installBinary", json{{"binaryPath", core}}},
        {"start", nullptr},
        {"start", "text"},
        {"start", json{{"binaryPath", core}}},
        {"start", json{{"configPath", config}}},
        {"start", json{{"binaryPath", 1}, {"configPath", config}}},
        {"start", json{{"binaryPath", core}, {"configPath", nullptr}}},
        {"setTunPermission", nullptr},
        {"setTunPermission", json{{"path", core}}},
        {"setTunPermission", json{{"binaryPath", false}}},
        {"clearTunPermission", nullptr},
        {"clearTunPermission", json::object()},
        {"clearTunPermission", json{{"binaryPath", json::array()}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments.dump());
        EXPECT_TRUE(callSingbox(QString::fromLatin1(c.method), c.arguments).isValue(false));
    }
    // Nothing was done: the child still runs, no prompt was shown, no login item written.
    EXPECT_EQ(window->core()->childPid(), pid);
    EXPECT_TRUE(processAlive(pid));
    EXPECT_EQ(records("start").size(), 1u);
    EXPECT_TRUE(toolCalls(QStringLiteral("pkexec")).empty());
    EXPECT_TRUE(toolCalls(QStringLiteral("osascript")).empty());
    EXPECT_TRUE(callSingbox(QStringLiteral("getLaunchAtLogin")).isValue(false));
}

TEST_F(HostTest, UnknownMethodsAreNotImplementedAndEveryCallAnswersFalseOnceTheWindowIsGone) {
    EXPECT_EQ(callSingbox(QStringLiteral("getInstalledApps")).kind, Kind::NotImplemented);
    // Method names are matched with their case: "isRunning" is known, "IsRunning" is not.
    EXPECT_EQ(callSingbox(QStringLiteral("IsRunning")).kind, Kind::NotImplemented);

    installFakeCore();
    writeConfig();
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 pid = window->core()->childPid();
    // Destroying the window ends the child before reset() returns, so the next line needs no wait.
    window.reset();
    EXPECT_FALSE(processAlive(pid));  // the child does not outlive the window

    // The list includes names no window implements. While the window lived, getInstalledApps was
    // answered as not implemented; now it gets false like the others.
    const char *methods[] = {"installBinary",    "start",          "stop",      "isRunning",
                             "reloadConfig",     "setTunPermission", "clearTunPermission", "launchedAtLogin",
                             "getLaunchAtLogin", "setLaunchAtLogin", "hideDock", "showDock",
                             "getInstalledApps", "anything"};
    for (const char *m : methods) {
        SCOPED_TRACE(m);
        // With these arguments a start would succeed while a window is there, so its false comes
        // from the window being gone and not from bad arguments.
        EXPECT_TRUE(callSingbox(QString::fromLatin1(m), json{{"binaryPath", corePath.toStdString()},
                                                             {"configPath", configPath.toStdString()}})
                        .isValue(false));
    }
    EXPECT_EQ(records("start").size(), 1u);
}

// The window goes away between the spawn and the end of the liveness check. The caller must still
// get an answer, or it would wait for ever.
TEST_F(HostTest, AStartAnsweredAfterTheWindowWentAwayAnswersFalse) {
    installFakeCore();
    writeConfig();
    platform::MethodChannel channel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App);
    json args{{"binaryPath", corePath.toStdString()}, {"configPath", configPath.toStdString()}};
    // Called on the channel directly and shared, so the test can hold the unfinished call, destroy
    // the window and await the answer afterwards.
    auto pending = platform::share(channel.invokeMethod(QStringLiteral("start"), args));
    // The pid is set as soon as the child is spawned, before the start has answered: this is the
    // moment the test needs.
    waitUntil([&] { return window->core()->childPid() != 0; });
    window.reset();
    // The shared call is passed as a parameter, so the coroutine holds its own copy while it
    // waits.
    EXPECT_EQ(runTask([](platform::Deferred<json> d) -> QCoro::Task<json> { co_return co_await d; }(pending)), json(false));
}

} // namespace

namespace {

// Closing is not destroying: the window object and its channel stay, so childPid() can still be
// read and isRunning still answered.
TEST_F(HostTest, ClosingTheWindowStopsTheChildAndSweeps) {
    installFakeCore();
    writeConfig();
    ASSERT_TRUE(startCore().isValue(true));
    const qint64 pid = window->core()->childPid();
    const size_t sweepsBefore = toolCalls(QStringLiteral("pgrep")).size();
    window->close();
    // close() does not wait for the sweep, so its pgrep call is waited for. Exactly one more than
    // before means that closing sweeps once.
    waitUntil([&] { return toolCalls(QStringLiteral("pgrep")).size() == sweepsBefore + 1; });
    EXPECT_FALSE(processAlive(pid));
    EXPECT_EQ(window->core()->childPid(), 0);
    // The window still answers afterwards.
    EXPECT_TRUE(callSingbox(QStringLiteral("isRunning")).isValue(false));
}

} // namespace

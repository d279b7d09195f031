// The daemon as a real process: the request protocol, the peer check, the core's
// supervision and the shutdown. The core is a copy of /bin/sh, so "core run -c F" runs
// the script "run" in F's folder; each test writes the core's behaviour there.
#include "helper_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;

namespace {

// A core that does not react to SIGINT (and says so in "ready").
const char *kStubbornCore =
    "trap '' INT\n"
    "touch ready\n"
    "while :; do sleep 0.02; done\n";

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

} // namespace

TEST_F(HelperDaemon, AnswersEachRequestAsTheProtocolSays) {
    start();
    const QString config = box.coreConfig("cfg", kGoodCore);
    const QString dir = QFileInfo(config).path();
    const auto coreSize = QFileInfo(box.corePath()).size();

    EXPECT_EQ(call({{"cmd", "version"}}), (json{{"ok", true}, {"protocol", 1}, {"coreSize", coreSize}}));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", false}}));
    EXPECT_EQ(call({{"cmd", "reload"}}), (json{{"ok", false}, {"error", "core not running"}}));
    EXPECT_EQ(call({{"cmd", "stop"}}), (json{{"ok", true}, {"graceful", true}}));
    EXPECT_EQ(call({{"cmd", "start"}}), (json{{"ok", false}, {"error", "missing config path"}}));
    EXPECT_EQ(call({{"cmd", "start"}, {"config", ""}}), (json{{"ok", false}, {"error", "missing config path"}}));
    EXPECT_EQ(call({{"cmd", "start"}, {"config", 7}}), (json{{"ok", false}, {"error", "missing config path"}}));

    EXPECT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}, {"extra", 1}}), (json{{"ok", true}}));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", true}}));
    // The core's command line (the daemon's own copy of the configuration), working
    // folder and two-variable environment; its error output only root reads.
    ASSERT_TRUE(waitForFile(dir + "/env.log"));
    EXPECT_EQ(readText(box.coreLogPath()), "started -c " + box.coreConfigCopy() + "\n");
    EXPECT_EQ(fileMode(box.coreLogPath()), 0600);
    QStringList env = readText(dir + "/env.log").split('\n', Qt::SkipEmptyParts);
    env.removeIf([](const QString &l) { return l.startsWith("PWD=") || l.startsWith("OLDPWD="); });
    env.sort();
    ASSERT_EQ(env.size(), 2) << env.join(' ').toStdString();
    EXPECT_EQ(env[0], "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true");
    EXPECT_EQ(env[1], "PATH=/usr/sbin:/usr/bin:/sbin:/bin:" + box.environment().value("PATH"));

    // Start naming a missing file leaves the running core alone.
    EXPECT_EQ(call({{"cmd", "start"}, {"config", "/nonexistent/c.json"}}),
              (json{{"ok", false}, {"error", "config not found: /nonexistent/c.json"}}));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", true}}));

    EXPECT_EQ(call({{"cmd", "reload"}}), (json{{"ok", true}}));
    EXPECT_TRUE(waitForFile(dir + "/hup.log"));

    EXPECT_EQ(call({{"cmd", "STATUS"}}), (json{{"ok", false}, {"error", "unknown command"}}));
    EXPECT_EQ(call({{"cmd", "restart"}}), (json{{"ok", false}, {"error", "unknown command"}}));

    EXPECT_EQ(call({{"cmd", "stop"}}), (json{{"ok", true}, {"graceful", true}}));
    EXPECT_TRUE(QFileInfo::exists(dir + "/int.log"));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", false}}));
    EXPECT_TRUE(log().contains(QRegularExpression("core \\d+ exited gracefully")));
    // Log lines: "[2025-03-01T08:05:09Z] message".
    EXPECT_TRUE(log().contains(QRegularExpression("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] listening on " +
                                                  QRegularExpression::escape(box.socketPath()) + "\n")))
        << log().toStdString();
}

TEST_F(HelperDaemon, MalformedRequestsGetBadRequestOrNoReply) {
    start();
    const std::string bad = R"({"error":"bad request","ok":false})";
    struct Case {
        std::string bytes;
        std::optional<std::string> reply;
        bool closeWrite = false;
    };
    const std::vector<Case> cases = {
        {"[1]\n", bad},
        {"42\n", bad},
        {"{\"cmd\":1}\n", bad},
        {"{}\n", bad},
        {"not json\n", bad},
        {"{\"cmd\":\"version\"} trailing\n", bad},
        {"\n", std::nullopt},
        {"\xff\xfe{\"cmd\":\"version\"}\n", std::nullopt},
        // Without a newline: handled once the client closes its side.
        {"{\"cmd\":\"stop\"}", R"({"graceful":true,"ok":true})", true},
        // 9000 bytes: only the first 8192 are read.
        {std::string(9000, ' '), bad, true},
        // A line past the limit is refused as a whole, not cut and served; one at the
        // limit is served.
        {"{\"cmd\":\"reload\"}" + std::string(9000, ' ') + "\n", bad},
        {"{\"cmd\":\"reload\"}" + std::string(8192 - 16, ' ') + "\n", R"({"error":"core not running","ok":false})"},
        {"{\"cmd\":\"reload\"}" + std::string(8193 - 16, ' ') + "\n", bad},
        // Nested past the cap of the JSON parse.
        {"{\"cmd\":\"status\",\"x\":" + std::string(4000, '[') + std::string(4000, ']') + "}\n", bad},
        // A NUL byte anywhere in the line.
        {std::string("{\"cmd\":\"stop\"}\0\n", 16), bad},
        {std::string("{\"cmd\":\"st\0op\"}\n", 16), bad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        EXPECT_EQ(helperRequest(box.socketPath(), c.bytes, c.closeWrite), c.reply);
    }
    // A client that sends nothing is closed after the (scaled) receive time-out.
    EXPECT_EQ(helperRequest(box.socketPath(), "", false, 3000), std::nullopt);
    // The daemon still serves.
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", false}}));
}

TEST(HelperDaemonPeers, UnregisteredPeersAreClosedWithoutReply) {
    struct Case {
        const char *what;
        json meta;
        QString logLine;
    };
    const QString self = ownExecutable();
    const QList<Case> cases = {
        {"other executable", json{{"gui", "/Applications/QELM.app/Contents/MacOS/QELM"}, {"uid", ::getuid()}},
         "rejected peer: " + self},
        {"other user", json{{"gui", self.toStdString()}, {"uid", ::getuid() + 4242}},
         "rejected peer: user id " + QString::number(::getuid())},
        {"no user recorded", json{{"gui", self.toStdString()}}, "rejected peer: no user id is registered"},
        {"empty path", json{{"gui", ""}, {"uid", ::getuid()}}, "rejected peer: no application path is registered"},
        {"meta not an object", json::array({self.toStdString()}), "rejected peer: no application path is registered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HelperSandbox box;
        box.installForDaemon(c.meta);
        ASSERT_TRUE(box.startDaemon());
        EXPECT_EQ(helperRequest(box.socketPath(), "{\"cmd\":\"version\"}\n"), std::nullopt);
        EXPECT_TRUE(box.daemonStderr().contains(c.logLine)) << box.daemonStderr().toStdString();
        EXPECT_EQ(box.stopDaemon(), 0);
    }
    {
        SCOPED_TRACE("no meta file");
        HelperSandbox box;
        box.installForDaemon(json::object());
        QFile::remove(box.metaPath());
        ASSERT_TRUE(box.startDaemon());
        EXPECT_EQ(helperRequest(box.socketPath(), "{\"cmd\":\"version\"}\n"), std::nullopt);
    }
}

TEST_F(HelperDaemon, CoreIgnoringInterruptIsKilledAfterTheBudget) {
    start();
    const QString config = box.coreConfig("stubborn", kStubbornCore);
    ASSERT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}), (json{{"ok", true}}));
    ASSERT_TRUE(waitForFile(box.supportDir() + "/stubborn/ready"));
    const QRegularExpression started("core started pid=(\\d+)");
    const auto m = started.match(log());
    ASSERT_TRUE(m.hasMatch());
    const pid_t pid = m.captured(1).toInt();

    // Budget 8 s at the scale 0.25 of the tests: 2 s.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(call({{"cmd", "stop"}}), (json{{"ok", true}, {"graceful", false}}));
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_TRUE(log().contains("core " + QString::number(pid) + " did not exit in 8s, killing"));
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", false}}));
}

TEST_F(HelperDaemon, StartReportsEarlyExitsAndReplacesARunningCore) {
    box.setTimeScale(1);
    start();
    const QString failing = box.coreConfig("failing", "echo 'FATAL first' >&2\necho '  FATAL[0000] bad outbound\t ' >&2\n"
                                                      "echo >&2\necho '   ' >&2\nexit 1\n");
    EXPECT_EQ(call({{"cmd", "start"}, {"config", failing.toStdString()}}),
              (json{{"ok", false}, {"error", "FATAL[0000] bad outbound"}}));
    EXPECT_TRUE(log().contains("core exited early: FATAL[0000] bad outbound\n"));
    // A line that quotes the configuration reaches the log masked, as the client masks it.
    const json trojan = {{"type", "trojan"}, {"tag", "t"}, {"server", "s.example"}, {"server_port", 443},
                         {"password", "hunter2-node-pass"}};
    const json node = {{"outbounds", json::array({trojan})}};
    const QString quoting = box.coreConfig(
        "quoting", "echo 'FATAL[0000] outbound t: hunter2-node-pass refused at trojan://hunter2@s.example auth=abc' >&2\n"
                   "exit 1\n",
        node);
    EXPECT_EQ(call({{"cmd", "start"}, {"config", quoting.toStdString()}})["ok"], false);
    EXPECT_TRUE(log().contains("core exited early: FATAL[0000] outbound t: *** refused at trojan://*** auth=***\n"))
        << log().toStdString();
    EXPECT_FALSE(log().contains("hunter2"));
    const QString silent = box.coreConfig("silent", "exit 0\n");
    EXPECT_EQ(call({{"cmd", "start"}, {"config", silent.toStdString()}}),
              (json{{"ok", false}, {"error", "core exited immediately"}}));
    // The core log holds only the latest start's output.
    EXPECT_EQ(readText(box.coreLogPath()), "");

    const QString first = box.coreConfig("first", kGoodCore);
    const QString second = box.coreConfig("second", kGoodCore);
    ASSERT_EQ(call({{"cmd", "start"}, {"config", first.toStdString()}}), (json{{"ok", true}}));
    ASSERT_TRUE(waitForFile(box.supportDir() + "/first/env.log"));  // its signal handlers are set
    ASSERT_EQ(call({{"cmd", "start"}, {"config", second.toStdString()}}), (json{{"ok", true}}));
    EXPECT_TRUE(QFileInfo::exists(box.supportDir() + "/first/int.log"));
    EXPECT_TRUE(log().contains(QRegularExpression("core \\d+ exited gracefully")));

    // The core dies by itself: status false, then stop is graceful without a signal,
    // and reload finds no core.
    const auto pids = QRegularExpression("core started pid=(\\d+)").globalMatch(log());
    pid_t last = 0;
    for (auto it = pids; it.hasNext();) last = it.next().captured(1).toInt();
    ASSERT_GT(last, 0);
    ::kill(last, SIGKILL);
    // Until the kernel reports it dead (a zombie, or gone once the daemon reaps it).
    const QString stat = "/proc/" + QString::number(last) + "/stat";
    for (int i = 0; i < 500; ++i) {
        const QString text = readText(stat);
        if (text.isEmpty() || text.mid(text.lastIndexOf(')') + 2, 1) == "Z") break;
        QThread::msleep(10);
    }
    EXPECT_EQ(call({{"cmd", "reload"}}), (json{{"ok", false}, {"error", "core not running"}}));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", false}}));
    EXPECT_EQ(call({{"cmd", "stop"}}), (json{{"ok", true}, {"graceful", true}}));
    EXPECT_FALSE(QFileInfo::exists(box.supportDir() + "/second/int.log"));
}

TEST_F(HelperDaemon, VersionWithoutCoreCopyAndMissingCore) {
    QFile::remove(box.corePath());
    start();
    EXPECT_EQ(call({{"cmd", "version"}}), (json{{"ok", true}, {"protocol", 1}, {"coreSize", 0}}));
    const QString config = box.coreConfig("cfg", kGoodCore);
    EXPECT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}),
              (json{{"ok", false}, {"error", ("core binary missing: " + box.corePath()).toStdString()}}));
}

TEST_F(HelperDaemon, ShutdownSignalStopsTheCoreAndRemovesTheSocket) {
    start();
    const QString config = box.coreConfig("cfg", kGoodCore);
    ASSERT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}), (json{{"ok", true}}));
    ASSERT_TRUE(waitForFile(box.supportDir() + "/cfg/env.log"));  // its signal handlers are set
    EXPECT_EQ(box.stopDaemon(), 0);
    EXPECT_TRUE(QFileInfo::exists(box.supportDir() + "/cfg/int.log"));
    EXPECT_FALSE(QFileInfo::exists(box.socketPath()));
    EXPECT_TRUE(log().contains("received signal 15, shutting down"));
}

TEST_F(HelperDaemon, LogLinesReachTheLogFileOnce) {
    {
        SCOPED_TRACE("standard error is the log file");
        QFile(box.logPath()).open(QIODevice::WriteOnly);
        ASSERT_TRUE(box.startDaemon(box.logPath()));
        call({{"cmd", "status"}});
        EXPECT_EQ(box.stopDaemon(), 0);
        const QString text = readText(box.logPath());
        EXPECT_EQ(text.count("listening on"), 1) << text.toStdString();
        EXPECT_EQ(text.count("received signal 15"), 1);
    }
}

TEST(HelperDaemonLog, LinesGoToStandardErrorAndToAnExistingLogFile) {
    HelperSandbox box;
    box.installForDaemon(json{{"gui", "/x"}, {"uid", 0}});
    QFile(box.logPath()).open(QIODevice::WriteOnly);
    QFile::setPermissions(box.logPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    ASSERT_TRUE(box.startDaemon());
    EXPECT_EQ(box.stopDaemon(), 0);
    EXPECT_EQ(readText(box.logPath()), box.daemonStderr());
    EXPECT_EQ(box.daemonStderr().count('\n'), 2);
    EXPECT_EQ(fileMode(box.logPath()), 0600);  // one made open to all is root's alone now

    // Without a log file nothing creates it.
    HelperSandbox other;
    other.installForDaemon(json{{"gui", "/x"}, {"uid", 0}});
    ASSERT_TRUE(other.startDaemon());
    EXPECT_EQ(other.stopDaemon(), 0);
    EXPECT_FALSE(QFileInfo::exists(other.logPath()));
}

TEST(HelperDaemonSweep, StrayCoresAreEndedOnlyWhenTheyRunTheCoreCopy) {
    HelperSandbox box;
    box.installForDaemon(json{{"gui", ownExecutable().toStdString()}, {"uid", ::getuid()}});
    // A core left behind by an earlier daemon: the core copy running "run -c F",
    // ignoring SIGINT; and an unrelated process that pgrep also names.
    const QString config = box.coreConfig("stray", kStubbornCore);
    QProcess stray;
    stray.setWorkingDirectory(box.supportDir() + "/stray");
    stray.start(box.corePath(), {"run", "-c", config});
    ASSERT_TRUE(stray.waitForStarted());
    QProcess bystander;
    bystander.start("/bin/sleep", {"30"});
    ASSERT_TRUE(bystander.waitForStarted());
    box.script("pgrep", "stdout", QString::number(stray.processId()) + "\n" + QString::number(bystander.processId()) + "\n");

    ASSERT_TRUE(box.startDaemon());
    EXPECT_TRUE(stray.waitForFinished(3000));
    EXPECT_EQ(stray.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(bystander.state(), QProcess::Running);
    EXPECT_TRUE(box.daemonStderr().contains("sweeping stray core processes"));
    EXPECT_TRUE(box.toolCalls().contains("pgrep\t-f\t^" + box.corePath() + " run"));
    bystander.kill();
    bystander.waitForFinished();

    // Nothing found: no sweep.
    HelperSandbox quiet;
    quiet.installForDaemon(json{{"gui", "/x"}, {"uid", 0}});
    quiet.script("pgrep", "exit", "1");
    ASSERT_TRUE(quiet.startDaemon());
    EXPECT_FALSE(quiet.daemonStderr().contains("sweeping"));
}

TEST(HelperDaemonSetup, SocketSetUpFailuresExitOne) {
    {
        SCOPED_TRACE("path too long");
        HelperSandbox box(QString("com.example.") + QString(100, 'a'));
        const HelperRun r = box.run({"run", "--id", box.id()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("] socket path too long: " + box.socketPath() + "\n")) << r.err.toStdString();
    }
    {
        SCOPED_TRACE("no socket folder");
        HelperSandbox box;
        QDir(box.root() + "/var/run").removeRecursively();
        const HelperRun r = box.run({"run", "--id", box.id()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("] bind() failed: 2\n")) << r.err.toStdString();
    }
}

TEST(HelperDaemonSetup, ABuildForUsersIgnoresTheTestOverrides) {
    // The socket path is reported before anything is created: the system root of the
    // environment is not part of it.
    HelperSandbox box(QString("com.example.") + QString(100, 'a'));
    const HelperRun r = box.run({"run", "--id", box.id()}, "rootwarden-userbuild");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("] socket path too long: /var/run/" + box.id() + ".helper.sock\n")) << r.err.toStdString();
}

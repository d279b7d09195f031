// The cache database lock probe, its fallbacks and the stray-core sweep.

#include "engine_fixture.h"

#include "services/singbox/cache_lock_probe.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_service.h"

#include "support/other_user.h"

#include "platform/durations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Holds an exclusive flock on a file for as long as it lives (another open file of
// this process conflicts with it just as another process would).
struct HeldLock {
    int fd = -1;
    explicit HeldLock(const QString &path) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
        if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ~HeldLock() {
        if (fd >= 0) ::close(fd);
    }
};

// A stray core (the application's core running a configuration from the support
// directory) and an unrelated process that pgrep also reports, which is never signalled.
struct StrayAndBystander {
    QProcess stray;
    QProcess bystander;
    StrayAndBystander(const QString &core, const QString &support) {
        QFile f(support + "/stray.json");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.close();
        stray.start(core, {"run", "-c", support + "/stray.json"});
        EXPECT_TRUE(stray.waitForStarted());
        bystander.start("/bin/sleep", {"30"});
        EXPECT_TRUE(bystander.waitForStarted());
    }
    ~StrayAndBystander() {
        bystander.kill();
        bystander.waitForFinished();
    }
};

} // namespace

TEST_F(EngineTest, LockProbeTellsHeldFromFreeAndMissing) {
    const QString path = supportPath() + "/cache.db";
    EXPECT_FALSE(isCacheFileLocked(path));  // missing
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(isCacheFileLocked(path));
    {
        HeldLock lock(path);
        EXPECT_TRUE(isCacheFileLocked(path));
    }
    EXPECT_FALSE(isCacheFileLocked(path));
}

TEST_F(EngineTest, PrepareUsesCacheDbWhenFreeAndFallsBackWhileItStaysHeld) {
    const QString dir = supportPath();
    EXPECT_EQ(runEngine(SingboxService::_prepareCacheFile()), dir + "/cache.db");
    EXPECT_FALSE(logged("cache.db 被其他进程锁住"));

    HeldLock main(dir + "/cache.db");
    EXPECT_EQ(runEngine(SingboxService::_prepareCacheFile()), dir + "/cache.2.db");
    EXPECT_TRUE(logged("[SingboxService] cache.db 被其他进程锁住，嗅探残留核心"));
    EXPECT_TRUE(logged("[SingboxService] cache.db 仍被占用，本次改用 cache.2.db"));
    EXPECT_EQ(SingboxService::activeCachePath, dir + "/cache.2.db");

    HeldLock second(dir + "/cache.2.db");
    EXPECT_EQ(runEngine(SingboxService::_prepareCacheFile()), dir + "/cache.3.db");
    HeldLock third(dir + "/cache.3.db");
    const QString timed = runEngine(SingboxService::_prepareCacheFile());
    EXPECT_TRUE(QFileInfo(timed).fileName().contains(QRegularExpression("^cache\\.\\d{13}\\.db$"))) << timed.toStdString();

    // Clearing after a failed start removes the five cache.db files and the fallback's main file.
    SingboxService::activeCachePath = dir + "/cache.2.db";
    for (const char *n : {"cache.db-journal", "cache.db.lock", "cache.db-wal", "cache.db-shm"}) {
        QFile f(dir + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    SingboxService::_clearCacheFile();
    for (const char *n : {"cache.db", "cache.db-journal", "cache.db.lock", "cache.db-wal", "cache.db-shm", "cache.2.db"})
        EXPECT_FALSE(QFileInfo::exists(dir + "/" + n)) << n;
    EXPECT_TRUE(QFileInfo::exists(dir + "/cache.3.db"));
}

TEST(EngineHelpers, PidsAndRegexEscape) {
    EXPECT_EQ(SingboxService::_parsePids(" 12\nabc\n\n 7 \n-\n"), QList<qint64>({12, 7}));
    EXPECT_EQ(SingboxService::_regexEscape("/a/com.ruvane.qelm/[x](y)+*?^$|{}\\"),
              "/a/com\\.ruvane\\.qelm/\\[x\\]\\(y\\)\\+\\*\\?\\^\\$\\|\\{\\}\\\\");
}

TEST_F(EngineTest, SweepSignalsOnlyTheApplicationsCore) {
    installAssetCore(false);
    importCore();
    const QString core = supportPath() + "/core";
    StrayAndBystander p(core, supportPath());
    QProcess &stray = p.stray;
    QProcess &bystander = p.bystander;
    const qint64 strayPid = stray.processId();
    const qint64 bystanderPid = bystander.processId();
    scriptTool("pgrep.stdout", QString("%1\n%2\n%3\n").arg(strayPid).arg(bystanderPid).arg(QCoreApplication::applicationPid()));
    scriptTool("ps.exit", "1");  // nothing listed: the signalled processes have ended
    runEngine(SingboxService::_killOrphanedDesktopProcesses(false));

    EXPECT_TRUE(stray.state() == QProcess::NotRunning || stray.waitForFinished(-1));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    EXPECT_TRUE(logged("[SingboxService] stray core detected (PID " + QString::number(strayPid) + "," +
                       QString::number(bystanderPid) + "), cleaning up"));
    EXPECT_TRUE(logged("[SingboxService] stray core cleaned up"));
    // The patterns: the core's own path and any run of a configuration in the support directory.
    const QStringList pgrep = toolCalls().filter(QRegularExpression("^pgrep"));
    ASSERT_EQ(pgrep.size(), 2);
    EXPECT_EQ(pgrep[0], "pgrep\t-f\t" + SingboxService::_regexEscape(core + " run"));
    EXPECT_EQ(pgrep[1], "pgrep\t-f\trun -c .*" + SingboxService::_regexEscape(supportPath()));
}

// Another user's process is none of the sweep's business, even one that runs the
// application's own core copy and that the tools report: it is neither signalled nor
// worth an administrator prompt.
TEST_F(EngineTest, SweepLeavesAnotherUsersCoreAlone) {
    installAssetCore(false);
    importCore();
    QDir().mkpath(env.path() + "/other");
    OtherUserCore other(supportPath() + "/core", env.path() + "/other", env.path());
    ASSERT_TRUE(other.started());
    const QString id = QString::number(other.pid());
    scriptTool("pgrep.stdout", id + "\n");
    scriptTool("lsof.stdout", id + "\n");
    scriptTool("ps.stdout", id + "\n");
    HeldLock lock(supportPath() + "/cache.db");

    runTask(SingboxService::_killOrphanedDesktopProcesses(true));
    EXPECT_FALSE(logged("stray core"));
    EXPECT_TRUE(toolCalls().filter(QRegularExpression("^pkexec\t")).isEmpty());
    EXPECT_TRUE(other.untouched());
}

// Whose processes the sweep may end, seen by user 1000: that user's, and root's only
// when it is the helper's core.
TEST(EngineHelpers, TheSweepEndsThisUsersProcessesAndTheHelpersCoreOnly) {
    const QString helperCore = SingboxDaemon::helperCorePath();
    const QString userCore = "/home/u/.local/share/com.ruvane.qelm/core";
    struct Case {
        uint owner;
        QString program;
        bool ends;
    } const cases[] = {
        {1000, userCore, true},   {1000, helperCore, true},         {1001, userCore, false},
        {1001, helperCore, false}, {0, helperCore, true},            {0, userCore, false},
        {0, helperCore + "2", false}, {0, "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SingboxService::_sweepMayEnd(c.owner, c.program, 1000), c.ends)
            << c.owner << " " << c.program.toStdString();
}

TEST_F(EngineTest, AMatchWhoseExecutableCannotBeReadIsASurvivorThatRootChecks) {
    installAssetCore(false);
    importCore();
    const QString core = supportPath() + "/core";
    // A process whose executable cannot be read (here an unreaped child; on a user's
    // machine a core with file capabilities), reported by pgrep and still listed by ps.
    const pid_t hidden = ::fork();
    if (hidden == 0) ::_exit(0);
    const QString exeLink = "/proc/" + QString::number(hidden) + "/exe";
    waitUntil([&exeLink] { return QFile::symLinkTarget(exeLink).isEmpty(); });
    const QString id = QString::number(hidden);
    scriptTool("pgrep.stdout", id + "\n");
    scriptTool("ps.stdout", id + "\n");

    runEngine(SingboxService::_killOrphanedDesktopProcesses(false));
    EXPECT_TRUE(logged("[SingboxService] stray core detected (PID " + id + "), cleaning up"));
    EXPECT_FALSE(logged("[SingboxService] stray core cleaned up"));
    EXPECT_TRUE(logged("[SingboxService] stray core survived (PID " + id + ", no permission), cleanup deferred"));

    // With elevation the prompt is asked for it, and root checks each executable.
    runEngine(SingboxService::_killOrphanedDesktopProcesses(true));
    EXPECT_TRUE(logged("[SingboxService] root-owned stray core (PID " + id + "), requesting admin cleanup"));
    EXPECT_TRUE(logged("[SingboxService] stray core survived (PID " + id + ", auth declined?)"));
    const QStringList prompts = toolCalls().filter(QRegularExpression("^pkexec\t"));
    ASSERT_EQ(prompts.size(), 1);
    const QString script = prompts[0].section('\t', 3);
    EXPECT_TRUE(script.startsWith("for p in " + id + "; do case ")) << script.toStdString();

    // The script as root runs it: only the process that runs the core is signalled.
    StrayAndBystander p(core, supportPath());
    QProcess &stray = p.stray;
    QProcess &bystander = p.bystander;
    QString forAll = script;
    forAll.replace("for p in " + id + ";",
                   QString("for p in %1 %2 %3;").arg(id).arg(stray.processId()).arg(bystander.processId()));
    QProcess sh;
    sh.start("/bin/sh", {"-c", forAll});
    ASSERT_TRUE(sh.waitForFinished(-1));
    EXPECT_EQ(sh.exitCode(), 0);
    EXPECT_TRUE(stray.state() == QProcess::NotRunning || stray.waitForFinished(-1));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    int status = 0;
    ::waitpid(hidden, &status, 0);
}

TEST_F(EngineTest, AFailedPsMeansStillAliveAndElevationIsOnlyAskedWhenAllowed) {
    // ps that does not finish within its limit: every process counts as alive.
    scriptTool("ps.sleep", "10");
    Running<QList<qint64>> alive(SingboxService::_unixAlivePids({4242}));
    clock.pass(platform::durations::psTimeout(), SteppedClock::Kind::limit);
    EXPECT_EQ(alive.result(), QList<qint64>({4242}));
    EXPECT_TRUE(runEngine(SingboxService::_unixAlivePids({})).isEmpty());
    QFile::remove(scriptDir() + "/ps.sleep");

    // pgrep and lsof missing: nothing found, nothing signalled.
    qputenv("PATH", "/nonexistent");
    runEngine(SingboxService::_killOrphanedDesktopProcesses(true));
    EXPECT_FALSE(logged("stray core"));
}

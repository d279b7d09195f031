// The stray-core sweep: its pattern, the scripted tools' answers, and the real tools.
#include "host_fixture.h"

#include "support/other_user.h"

#include <QStandardPaths>
#include <QThread>

#include <map>

namespace {

TEST(StrayPattern, IsEscapedAndAnchored) {
    EXPECT_EQ(CoreProcess::strayPatternFor(QStringLiteral("/home/u/a.b+(c)[d]{e}|f^g$h*i?j\\k/core")),
              QStringLiteral("^/home/u/a\\.b\\+\\(c\\)\\[d\\]\\{e\\}\\|f\\^g\\$h\\*i\\?j\\\\k/core run( |$)"));
    EXPECT_EQ(CoreProcess::strayPatternFor(QStringLiteral("/plain/core")), QStringLiteral("^/plain/core run( |$)"));
}

class SweepTest : public HostTest {
protected:
    qint64 spawnSleeper() {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        EXPECT_TRUE(p->waitForStarted());
        const qint64 pid = p->processId();
        m_sleepers[pid] = std::move(p);
        return pid;
    }
    // Ended and reaped (a killed child stays a zombie until its QProcess notices).
    bool sleeperEnded(qint64 pid) { return m_sleepers.at(pid)->state() == QProcess::NotRunning; }
    // Ended, reaped or not yet: gone, or a zombie. The sweep signals before the host
    // answers: what it spared has not been signalled once the answer is in, and what it
    // killed ends as soon as it takes the signal.
    static bool ended(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    }
    void TearDown() override {
        for (auto &[pid, p] : m_sleepers) {
            p->kill();
            p->waitForFinished(-1);
        }
        m_sleepers.clear();
        HostTest::TearDown();
    }
    std::map<qint64, std::unique_ptr<QProcess>> m_sleepers;
};

TEST_F(SweepTest, KillsEveryProcessThatPgrepPrintsInOrder) {
    const qint64 a = spawnSleeper();
    const qint64 b = spawnSleeper();
    scriptTool(QStringLiteral("pgrep"), QStringLiteral("stdout"),
               QByteArray::number(a) + "\n \t" + QByteArray::number(b) + "  \nnot-a-pid\n0\n-1\n\n");
    EXPECT_TRUE(callSingbox(QStringLiteral("stop")).isValue(nullptr));
    waitUntil([&] { return sleeperEnded(a) && sleeperEnded(b); });
    EXPECT_TRUE(processAlive(::getpid()));
}

TEST_F(SweepTest, KillsNothingWhenPgrepFindsNothing) {
    const qint64 a = spawnSleeper();
    scriptTool(QStringLiteral("pgrep"), QStringLiteral("stdout"), QByteArray::number(a) + "\n");
    scriptTool(QStringLiteral("pgrep"), QStringLiteral("exit"), "1");
    EXPECT_TRUE(callSingbox(QStringLiteral("stop")).isValue(nullptr));
    EXPECT_FALSE(ended(a));
}

// A stray core run from the support-directory copy is ended; cores whose command lines
// only contain that path, or match it only when its dots are read as wildcards, are not,
// and neither is another user's run of that very copy.
class StrayMatchTest : public SweepTest {
protected:
    void endsOnlyTheSupportDirectoryCore() {
        const QString support = env.path() + QStringLiteral("/sup.port");
        platform::AppPaths::setSupportDirectoryForTesting(support);
        QDir().mkpath(support);
        const QString core = support + QStringLiteral("/core");
        const QString lookalike = env.path() + QStringLiteral("/supXport/core");
        const QString nested = env.path() + QStringLiteral("/nest") + core;
        QDir().mkpath(QFileInfo(lookalike).path());
        QDir().mkpath(QFileInfo(nested).path());
        const QString config = env.path() + QStringLiteral("/stray.json");
        writeConfig(json::object(), config);

        std::vector<std::unique_ptr<QProcess>> cores;
        for (const QString &path : {core, lookalike, nested}) {
            installFakeCore(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            auto p = std::make_unique<QProcess>();
            p->start(path, {QStringLiteral("run"), QStringLiteral("-c"), config});
            ASSERT_TRUE(p->waitForStarted());
            cores.push_back(std::move(p));
        }
        waitUntil([&] { return records("start").size() == 3; });
        QDir().mkpath(env.path() + QStringLiteral("/other"));
        OtherUserCore other(core, env.path() + QStringLiteral("/other"), env.path());
        ASSERT_TRUE(other.started());

        EXPECT_TRUE(callSingbox(QStringLiteral("stop")).isValue(nullptr));
        waitUntil([&] { return ended(cores[0]->processId()); });
        EXPECT_FALSE(ended(cores[1]->processId()));
        EXPECT_FALSE(ended(cores[2]->processId()));
        EXPECT_TRUE(other.untouched());
        for (auto &p : cores) {
            p->kill();
            p->waitForFinished(-1);
        }
    }
};

// With the real pkill and pgrep.
TEST_F(StrayMatchTest, TheRealToolsEndOnlyTheSupportDirectoryCore) {
    if (QStandardPaths::findExecutable(QStringLiteral("pgrep"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")})
            .isEmpty())
        GTEST_SKIP() << "pgrep is not installed";
    qputenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    endsOnlyTheSupportDirectoryCore();
}

// With the scan of /proc that runs no tool: it matches what the tools match.
TEST_F(StrayMatchTest, TheProcessScanEndsOnlyTheSupportDirectoryCore) {
    qunsetenv("QELM_PROCESS_SCAN_TOOL");
    endsOnlyTheSupportDirectoryCore();
    EXPECT_TRUE(toolCalls(QStringLiteral("pkill")).empty());
    EXPECT_TRUE(toolCalls(QStringLiteral("pgrep")).empty());
}

} // namespace

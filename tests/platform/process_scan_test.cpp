#include "platform/process_scan.h"
#include "support/test_env.h"

#include <QProcess>

// The in-process scan matches the whole command line (arguments joined by blanks) with
// the pattern as pgrep -f reads it: anchors hold, escaped dots are dots.
TEST(ProcessScan, FindsProcessesByTheirWholeCommandLine) {
    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("41.5"), QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint64 pid = sleeper.processId();

    struct Case {
        QString pattern;
        bool found;
    };
    const Case cases[] = {
        {QStringLiteral("^/bin/sleep 41\\.5 30$"), true},
        {QStringLiteral("sleep 41\\.5 30( |$)"), true},
        {QStringLiteral("^sleep 41\\.5"), false},
        {QStringLiteral("^/bin/sleep 41x5"), false},
        {QStringLiteral("41\\.5 30 .+"), false},
        {QStringLiteral("(unclosed"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::scanProcesses(c.pattern).contains(pid), c.found) << c.pattern.toStdString();

    // The asynchronous sweep (on a worker thread) finds the same.
    const auto found = runTask(platform::findProcesses(QStringLiteral("^/bin/sleep 41\\.5 30$"), std::chrono::seconds(5)));
    EXPECT_TRUE(found.contains(pid));

    sleeper.kill();
    sleeper.waitForFinished(2000);
    EXPECT_FALSE(platform::scanProcesses(QStringLiteral("^/bin/sleep 41\\.5 30$")).contains(pid));
}

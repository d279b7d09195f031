// One application per user: a second QELM process, started while the first runs with
// its window hidden (a login-item launch of a signed-in user), shows the first one's
// window and exits, without starting an application of its own.
#include "qelm_process_env.h"
#include "support/panel_support.h"
#include "support/test_env.h"

#include "platform/preferences.h"
#include "preference_keys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

class QelmProcess {
public:
    explicit QelmProcess(const QProcessEnvironment &env) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~QelmProcess() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();  // the exit sequence, as a system quit
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList &args) { m_process.start(QStringLiteral(QELM_BINARY_DIR "/bin/QELM"), args); }
    QProcess &process() { return m_process; }
    // Everything printed so far.
    const QString &output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // Waits until the program has printed `text`.
    void waitPrinted(const QString &text) {
        waitUntil([&] {
            m_process.waitForReadyRead(20);
            return output().contains(text);
        });
    }

private:
    QProcess m_process;
    QString m_output;
};

TEST(SecondLaunch, ShowsTheRunningApplicationsWindowAndLeaves) {
    QTemporaryDir dir;

    // A signed-in user (a token kept by an earlier version), a panel nobody answers.
    const QString config = dir.filePath(QStringLiteral("config"));
    platform::Preferences::useFileForTesting(config + QStringLiteral("/com.ruvane.qelm/preferences.ini"));
    prefs::authToken.set(QStringLiteral("saved-token"));
    platform::Preferences::useFileForTesting({});
    QFile values(dir.filePath(QStringLiteral("values.json")));
    ASSERT_TRUE(values.open(QIODevice::WriteOnly));
    values.write(QStringLiteral(R"({"dns_api_list": "", "oss_api_list": "", "fallback_api": "http://127.0.0.1:%1"})")
                     .arg(closedLoopbackPort())
                     .toUtf8());
    values.close();

    QProcessEnvironment env = qelmProcessEnvironment(dir, values.fileName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QelmProcess first(env);
    first.start({QStringLiteral("--autostart")});
    first.waitPrinted(QStringLiteral("[Startup] silent launch finished, state: auth"));

    QelmProcess second(env);
    second.start({});
    ASSERT_TRUE(second.process().waitForFinished(-1)) << "the second launch stays";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << "0 only once the first answered that its window shows";
    EXPECT_FALSE(second.output().contains(QStringLiteral("[Startup]"))) << second.output().toStdString();
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

} // namespace

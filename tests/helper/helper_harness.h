#pragma once
// Runs rootwarden as a real process against a temporary system root, with the fake
// system tools first on PATH and the helper's waits scaled down.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct HelperRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class HelperSandbox {
public:
    explicit HelperSandbox(QString id = QStringLiteral("com.example.app"));
    ~HelperSandbox();

    QString id() const { return m_id; }
    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    QString work() const { return m_dir.path(); }
    QString toolsLog() const { return m_dir.path() + QStringLiteral("/tools.log"); }
    QString toolsScript() const { return m_dir.path() + QStringLiteral("/script"); }
    QString overrideBin() const { return m_dir.path() + QStringLiteral("/bin"); }

    QString toolsDir() const { return root() + QStringLiteral("/Library/PrivilegedHelperTools"); }
    QString helperPath() const { return toolsDir() + "/" + m_id + ".helper"; }
    QString corePath() const { return toolsDir() + "/" + m_id + ".core"; }
    QString metaPath() const { return toolsDir() + "/" + m_id + ".json"; }
    QString plistPath() const { return root() + "/Library/LaunchDaemons/" + m_id + ".helper.plist"; }
    QString unitPath() const { return root() + "/etc/systemd/system/" + m_id + ".helper.service"; }
    QString socketPath() const { return root() + "/var/run/" + m_id + ".helper.sock"; }
    QString logPath() const { return root() + "/var/log/" + m_id + ".helper.log"; }
    QString coreLogPath() const { return root() + "/var/log/" + m_id + ".core.log"; }
    // The daemon's own directory for the core, and the configuration copy in it.
    QString coreWorkDir() const { return toolsDir() + "/" + m_id + ".work"; }
    QString coreConfigCopy() const { return coreWorkDir() + "/config.json"; }
    // The registered user's support directory, from where configurations are taken.
    QString supportDir() const { return work() + "/support"; }

    QProcessEnvironment environment() const;
    // The factor on the daemon's waits (0.25 unless set). A test whose core must be seen
    // to exit within the liveness wait runs at 1, so that a busy machine cannot make a
    // quick exit look like a start.
    void setTimeScale(double scale) { m_timeScale = scale; }
    // Runs a helper binary ("rootwarden" or "rootwarden-launchd") with `args` to its end.
    HelperRun run(const QStringList &args, const QString &binary = QStringLiteral("rootwarden"),
                  const QStringList &prefix = {}) const;
    // The recorded calls of the fake tools, one line per call, words separated by tabs.
    QStringList toolCalls() const;
    // Answers of one fake tool ("exit", "stdout", ...).
    void script(const QString &tool, const QString &kind, const QString &text) const;
    // A tool of the test's own in a folder that comes before the fake tools on PATH.
    void overrideTool(const QString &tool, const QString &shellBody) const;

    // Lays out the installation the daemon reads: a core copy of /bin/sh, run in the
    // core's directory, where a "run" script hands over to the script of the test
    // folder that the configuration copy names; and a meta file (an object gets the
    // sandbox's support directory unless it names one).
    void installForDaemon(nlohmann::json meta);
    // A configuration folder in the support directory whose core script is `script`,
    // with `extra` members in the configuration (the folder's path goes into the
    // control API's secret, from where the core finds its script); gives the
    // configuration path.
    QString coreConfig(const QString &name, const QString &script,
                       const nlohmann::json &extra = nlohmann::json::object()) const;

    // The daemon: started from build/bin/rootwarden with "run --id ID"; its standard
    // error goes to `stderrFile` (appended) or to a file of the sandbox.
    bool startDaemon(const QString &stderrFile = {});
    // Sends SIGTERM and waits; the exit code, or -1 when it did not end.
    int stopDaemon();
    QProcess *daemon() { return m_daemon; }
    QString daemonStderr() const;

private:
    QString m_id;
    QTemporaryDir m_dir;
    QProcess *m_daemon = nullptr;
    QString m_daemonStderr;
    double m_timeScale = 0.25;
};

// One request on a fresh connection: the reply line without its newline, or nothing
// when the daemon closed the connection without a reply. `closeWrite` shuts the
// sending side after the bytes (for requests without a newline).
std::optional<std::string> helperRequest(const QString &socketPath, const std::string &bytes,
                                         bool closeWrite = false, int timeoutMs = 5000);
nlohmann::json helperCall(const QString &socketPath, const nlohmann::json &request);

QString binPath(const QString &name);
QString ownExecutable();
// The executable of a running process, as the kernel reports it; empty when unknown.
QString executableOf(pid_t pid);
QString readText(const QString &path);
int fileMode(const QString &path);

// A core that runs until SIGINT, records SIGHUP and writes one line of error output.
extern const char *const kGoodCore;
// Waits until a file has appeared (true).
bool waitForFile(const QString &path);

// A daemon whose registered peer is this test program, run by this user.
class HelperDaemon : public ::testing::Test {
protected:
    void SetUp() override;
    void start() { ASSERT_TRUE(box.startDaemon()) << box.daemonStderr().toStdString(); }
    nlohmann::json call(const nlohmann::json &request) { return helperCall(box.socketPath(), request); }
    QString log() const { return box.daemonStderr(); }

    HelperSandbox box;
};

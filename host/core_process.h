#pragma once
// The proxy core as the host's own child process: making sure the executable exists
// and can run, spawning it with its configuration and a fixed environment, checking
// that it survived its start, reloading it with SIGHUP, stopping it, and sweeping
// stray cores that still run from the support-directory copy. A child that ends
// without being asked to after its start was confirmed is reported to App
// ("coreExited" on "ruvane/singbox") with its exit and its last error lines.

#include "platform/method_channel.h"
#include "platform/os/admin_prompt.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class CoreProcess : public QObject {
    Q_OBJECT
public:
    explicit CoreProcess(platform::AdminBackend backend, QObject *parent = nullptr);
    // Ends a running child (bounded wait, then kill) and answers pending starts false.
    ~CoreProcess() override;

    void setBackend(platform::AdminBackend backend) { m_backend = backend; }

    // Where a missing core is copied from, in order: the installed asset directory,
    // preceded in test builds by the asset folders below the current directory.
    static QStringList binaryCandidatePaths();
    // Copies the core into `path` from the first candidate that copies, when missing.
    static QCoro::Task<void> ensureBinaryExists(platform::AdminBackend backend, QString path);
    // Mode 0755 and no quarantine marks; false when the mode change fails.
    static QCoro::Task<bool> prepareExecutable(platform::AdminBackend backend, QString path);
    // Kills every process of this user whose command line is the support-directory core
    // run with "run".
    static QCoro::Task<void> killStaleSingbox();
    // The extended regular expression that matches such a command line: escaped and
    // anchored, so nothing but that copy of the core is matched.
    static QString strayPattern();
    // The arguments with which pkill ends those processes: this user's only, by the
    // pattern.
    static QStringList strayToolArguments();
    static QString strayPatternFor(const QString &corePath);
    static QString regexEscape(const QString &text);
    // The child's whole environment, built from the host's PATH (none when unset).
    static QProcessEnvironment coreEnvironment(const std::optional<QString> &hostPath);

    // The start sequence; `result` is answered now on a failure before the spawn,
    // else by the liveness check.
    QCoro::Task<void> start(QString binaryPath, QString configPath, platform::MethodResult result);
    // Terminates the child and waits for it (bounded, then killed), forgets it, and
    // sweeps stray cores.
    QCoro::Task<void> stopSingbox();
    bool isRunning() const;
    // SIGHUP to the running child; false when none runs.
    bool reload();
    // The held child's process id, 0 when none.
    qint64 childPid() const;

    // How many lines of the core's error log an exit report carries.
    static constexpr int kReportedLines = 5;
    // The last `count` non-empty lines of an error log, colour codes removed.
    static QString lastLogLines(const QString &logPath, int count);

private:
    struct PendingCheck {
        int id;
        std::shared_ptr<QProcess> child;
        platform::MethodResult result;
        QString logPath;
        QString configPath;
        // The secrets of that configuration, read when the child is spawned (the app may
        // remove the file before the check runs).
        QStringList configSecrets;
    };
    void checkStarted(int id);
    void childFinished(const std::shared_ptr<QProcess> &child, int exitCode, bool bySignal, const QString &logPath);

    platform::AdminBackend m_backend;
    std::shared_ptr<QProcess> m_child;
    std::vector<PendingCheck> m_pending;
    int m_nextCheckId = 1;
};

#pragma once
// Runs a program with an argument list (never through a shell) and collects its exit
// code and output. A program named without a slash is looked up on PATH.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QProcess;

namespace platform {

struct CommandResult {
    int exitCode = -1;        // -1 when the program did not start, crashed or timed out
    QString stdOut;
    QString stdErr;
    bool started = false;     // false: not found or not executable
    bool timedOut = false;    // ended by the runner after the limit
    bool crashed = false;     // ended by a signal

    bool ok() const { return started && !timedOut && !crashed && exitCode == 0; }
    // The last non-empty line of standard error, else of standard output.
    QString lastLine() const;
};

struct CommandOptions {
    std::optional<std::chrono::milliseconds> timeout;   // none: wait as long as it runs
    std::optional<QProcessEnvironment> environment;     // none: the application's own
    QString workingDirectory;
    QByteArray stdIn;
};

// Waits until `process` has ended, or `limit` has passed on the application's clock
// (platform/clock.h; none: as long as it runs). True when it ended.
QCoro::Task<bool> waitForExit(QProcess &process, std::optional<std::chrono::milliseconds> limit);

class CommandRunner {
public:
    static QCoro::Task<CommandResult> run(QString program, QStringList arguments, CommandOptions options = {});
    // PATH lookup as run() does it; empty when not found.
    static QString resolve(const QString &program);
};

} // namespace platform

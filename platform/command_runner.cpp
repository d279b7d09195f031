/*
 * Runs an external program as a coroutine and gathers its output and the way it ended in a
 * CommandResult. run() resolves the program to a path, starts a QProcess with an optional time
 * limit, feeds it its input and waits in waitForExit() for its end. The limit's timer kills the
 * process rather than ending the wait, so the output is read once the process is gone.
 * waitForExit() can also be used alone, with a limit that only ends the waiting.
 */
#include "platform/command_runner.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

#include <memory>

namespace platform {

QString CommandResult::lastLine() const {
    // Standard error is searched to its end before standard output is looked at. Each is read
    // backwards, so "a\nb\n\n" gives "b".
    for (const QString *text : {&stdErr, &stdOut}) {
        const QStringList lines = text->split(QLatin1Char('\n'));
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString t = it->trimmed();
            if (!t.isEmpty()) return t;
        }
    }
    return {};
}

QString CommandRunner::resolve(const QString &program) {
    // A relative path with a slash is taken from the application's current directory, not from
    // options.workingDirectory. Returning it absolute keeps it valid when run() sets another
    // directory.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo fi(program);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

QCoro::Task<CommandResult> CommandRunner::run(QString program, QStringList arguments, CommandOptions options) {
    CommandResult result;
    const QString path = resolve(program);
    if (path.isEmpty()) {
        result.stdErr = program + QStringLiteral(": not found");
        co_return result;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(path);
    process->setArguments(arguments);
    if (options.environment) process->setProcessEnvironment(*options.environment);
    if (!options.workingDirectory.isEmpty()) process->setWorkingDirectory(options.workingDirectory);

    // The limit (on the application's clock) counts from the start on: past it the
    // program is killed. Without one, it runs for as long as it runs.
    QProcess *raw = process.get();
    // The callback holds a raw pointer and a reference into this coroutine's frame. The timer is
    // declared after both objects, so it is destroyed before them.
    Timer limit(
        [raw, &result] {
            result.timedOut = true;
            if (raw->state() != QProcess::NotRunning) raw->kill();
        },
        Timer::Kind::limit);
    if (options.timeout) limit.start(*options.timeout);

    auto coro = qCoro(*process);
    if (!co_await coro.start()) {
        // A program that never started is reported with started false and the process's error, not
        // as timed out, even if the limit passed meanwhile.
        result.timedOut = false;
        result.stdErr = process->errorString();
        co_return result;
    }
    result.started = true;
    // The limit may have passed while the start was awaited, so the kill is repeated now that the
    // program runs.
    if (result.timedOut) process->kill();
    if (!options.stdIn.isEmpty()) process->write(options.stdIn);
    // Closed also when there is no input: a program that reads its standard input to the end would
    // otherwise wait forever. Data already written is still delivered first.
    process->closeWriteChannel();
    co_await waitForExit(*process, std::nullopt);
    limit.stop();
    result.stdOut = QString::fromUtf8(process->readAllStandardOutput());
    result.stdErr = QString::fromUtf8(process->readAllStandardError());
    // A kill looks like a crash to QProcess. Skipping this after a timeout keeps crashed false and
    // exitCode at -1.
    if (!result.timedOut) {
        result.crashed = process->exitStatus() == QProcess::CrashExit;
        result.exitCode = result.crashed ? -1 : process->exitCode();
    }
    co_return result;
}

QCoro::Task<bool> waitForExit(QProcess &process, std::optional<std::chrono::milliseconds> limit) {
    // A process that has already ended emits finished no more, so waiting for the signal would
    // never return.
    if (process.state() == QProcess::NotRunning) co_return true;
    Deferred<bool> ended;
    // The connection's context: it goes with this coroutine's frame, so after a timeout, which
    // leaves the process running, a later finished no longer reaches the callback.
    QObject watch;
    QObject::connect(&process, &QProcess::finished, &watch, [ended]() mutable { ended.resolve(true); });
    Timer timer([ended]() mutable { ended.resolve(false); }, Timer::Kind::limit);
    if (limit) timer.start(*limit);
    co_return co_await ended;
}

} // namespace platform

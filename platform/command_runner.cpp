#include "platform/command_runner.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

#include <memory>

namespace platform {

QString CommandResult::lastLine() const {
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

    auto coro = qCoro(*process);
    if (!co_await coro.start()) {
        result.stdErr = process->errorString();
        co_return result;
    }
    result.started = true;
    if (!options.stdIn.isEmpty()) process->write(options.stdIn);
    process->closeWriteChannel();

    // Without a limit, wait for as long as the program runs.
    const auto limit = options.timeout.value_or(std::chrono::milliseconds(-1));
    bool finished = co_await coro.waitForFinished(limit);
    if (!finished && process->state() != QProcess::NotRunning) {
        result.timedOut = true;
        process->kill();
        co_await coro.waitForFinished(std::chrono::milliseconds(2000));
    }
    result.stdOut = QString::fromUtf8(process->readAllStandardOutput());
    result.stdErr = QString::fromUtf8(process->readAllStandardError());
    if (!result.timedOut) {
        result.crashed = process->exitStatus() == QProcess::CrashExit;
        result.exitCode = result.crashed ? -1 : process->exitCode();
    }
    co_return result;
}

} // namespace platform

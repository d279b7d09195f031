#include "platform/os/admin_prompt.h"

#include "platform/command_runner.h"
#include "platform/durations.h"

namespace platform {

QString shellQuote(const QString &word) {
    QString out = QStringLiteral("'");
    for (const QChar c : word) {
        if (c == QLatin1Char('\'')) out += QStringLiteral("'\\''");
        else out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString appleScriptEscape(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

std::chrono::milliseconds AdminPrompt::defaultTimeout() { return scaled(std::chrono::seconds(120)); }

QString AdminPrompt::appleScriptFor(const QString &script) {
    return QStringLiteral("do shell script \"") + appleScriptEscape(script) +
           QStringLiteral("\" with administrator privileges");
}

AdminBackend AdminPrompt::currentBackend() {
#ifdef Q_OS_MACOS
    return AdminBackend::MacOS;
#else
    return AdminBackend::Linux;
#endif
}

QCoro::Task<AdminPromptResult> AdminPrompt::run(QString script, std::chrono::milliseconds timeout) {
    co_return co_await runWith(currentBackend(), std::move(script), timeout);
}

QCoro::Task<AdminPromptResult> AdminPrompt::runWith(AdminBackend backend, QString script,
                                                    std::chrono::milliseconds timeout) {
    CommandOptions options;
    options.timeout = timeout;
    QString program;
    QStringList arguments;
    if (backend == AdminBackend::MacOS) {
        program = QStringLiteral("osascript");
        arguments = QStringList{QStringLiteral("-e"), appleScriptFor(script)};
    } else {
        program = QStringLiteral("pkexec");
        arguments = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
    }
    const CommandResult r = co_await CommandRunner::run(program, arguments, options);
    AdminPromptResult out;
    out.exitCode = r.exitCode;
    out.output = r.stdOut;
    out.error = r.stdErr;
    out.ok = r.ok();
    if (!r.started) co_return out;
    if (backend == AdminBackend::MacOS) {
        // osascript reports a dismissed prompt as error -128 "User canceled."
        out.cancelled = !out.ok && (r.stdErr.contains(QStringLiteral("-128")) ||
                                    r.stdErr.contains(QStringLiteral("User canceled"), Qt::CaseInsensitive));
    } else {
        // pkexec: 126 the user dismissed the dialog, 127 not authorised.
        out.cancelled = !out.ok && (r.exitCode == 126 || r.exitCode == 127);
    }
    co_return out;
}

} // namespace platform

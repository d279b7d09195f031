/*
 * Runs a shell script with administrator rights through osascript on macOS and pkexec elsewhere,
 * and tells success, a dismissed prompt and a prompt that could not be shown apart. run() picks
 * the backend of the build; runWith() wraps the script for it, awaits CommandRunner and reads the
 * exit code and error text. problemBeforeAsking() finds some of the problems beforehand without a
 * dialog. The helpers at the top quote text and build script lines that copy a file and compare
 * the copy with a known hash.
 */
#include "platform/os/admin_prompt.h"

#include "platform/command_runner.h"
#include "platform/durations.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

namespace platform {

// Inside single quotes the shell treats no character as special except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty word gives '',
// which is still one argument.
QString shellQuote(const QString &word) {
    QString out = QStringLiteral("'");
    for (const QChar c : word) {
        if (c == QLatin1Char('\'')) out += QStringLiteral("'\\''");
        else out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

// Builds lines to be placed ahead of the commands that use the copy: each failed check prints its
// reason to stderr and exits with 1, so what follows does not run. The source is quoted here, but
// the target goes in as it stands and must already be a valid shell word.
QString verifiedCopyScript(AdminBackend backend, const QString &source, const QString &target,
                           const QString &sha256Hex, uint owner) {
    const bool mac = backend == AdminBackend::MacOS;
    const QString src = shellQuote(source);
    const QString ownerOf = mac ? QStringLiteral("stat -f %u ") : QStringLiteral("stat -c %u -- ");
    const QString hashOf = mac ? QStringLiteral("shasum -a 256 < ") : QStringLiteral("sha256sum < ");
    auto fail = [&source](const QString &why) {
        return QStringLiteral("echo ") + shellQuote(source + QStringLiteral(": ") + why) +
               QStringLiteral(" >&2; exit 1");
    };
    QStringList lines;
    // arg() with several strings fills all places in one pass, so a "%2" inside a path is not
    // taken for a place of its own.
    lines << QStringLiteral("if [ -L %1 ] || [ ! -f %1 ]; then %2; fi").arg(src, fail(QStringLiteral("not a regular file")))
          << QStringLiteral("if [ \"$(%1%2)\" != %3 ]; then %4; fi")
                 .arg(ownerOf, src, shellQuote(QString::number(owner)), fail(QStringLiteral("not owned by the user")))
          << QStringLiteral("cp -P -- %1 %2 || exit 1").arg(src, target)
          << QStringLiteral("if [ -L %1 ] || [ ! -f %1 ]; then %2; fi").arg(target, fail(QStringLiteral("not a regular file")))
          << QStringLiteral("if [ \"$(%1%2 | cut -d ' ' -f 1)\" != %3 ]; then %4; fi")
                 .arg(hashOf, target, shellQuote(sha256Hex), fail(QStringLiteral("changed after it was checked")));
    // The hash is taken from the copy, not the source, so a source changed after its hash was
    // computed is caught. cp -P copies a symbolic link as a link, which the second file check then
    // refuses. Feeding the file through stdin keeps its name out of the tool's output, and cut
    // keeps the hash alone.
    return lines.join(QLatin1Char('\n'));
}

// Empty when the file can't be opened or read. The hex digits are lower case, as sha256sum and
// shasum print them, so the script can compare the strings directly.
QString fileSha256(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Backslash and double quote are the characters escaped for an AppleScript string: echo "a\n"
// becomes echo \"a\\n\".
QString appleScriptEscape(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

std::chrono::milliseconds AdminPrompt::defaultTimeout() { return std::chrono::seconds(120); }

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

AdminPromptProblem AdminPrompt::toolProblem(AdminBackend backend) {
    if (backend == AdminBackend::MacOS) return AdminPromptProblem::none;
    return CommandRunner::resolve(QStringLiteral("pkexec")).isEmpty() ? AdminPromptProblem::toolMissing
                                                                      : AdminPromptProblem::none;
}

QCoro::Task<AdminPromptProblem> AdminPrompt::problemBeforeAsking(AdminBackend backend) {
    const AdminPromptProblem tool = toolProblem(backend);
    if (tool != AdminPromptProblem::none || backend == AdminBackend::MacOS) co_return tool;
    // pkcheck asks the polkit authority whether this process may run pkexec's action,
    // without any dialog: it fails as pkexec does when there is no authority. Without
    // pkcheck, or when it does not answer in time, nothing is known to be missing.
    CommandOptions options;
    options.timeout = durations::adminProbeTimeout();
    const QStringList arguments = {QStringLiteral("--action-id"), QStringLiteral("org.freedesktop.policykit.exec"),
                                   QStringLiteral("--process"), QString::number(QCoreApplication::applicationPid())};
    const CommandResult r = co_await CommandRunner::run(QStringLiteral("pkcheck"), arguments, options);
    // Only this message counts. A refusal by pkcheck is no problem here, since pkexec may still
    // ask for the password.
    if (r.started && !r.timedOut && r.stdErr.contains(QStringLiteral("Error getting authority")))
        co_return AdminPromptProblem::noAuthority;
    co_return AdminPromptProblem::none;
}

QString AdminPrompt::problemName(AdminPromptProblem problem) {
    switch (problem) {
    case AdminPromptProblem::none: return {};
    case AdminPromptProblem::toolMissing: return QStringLiteral("tool_missing");
    case AdminPromptProblem::noAuthority: return QStringLiteral("no_authority");
    case AdminPromptProblem::noAgent: return QStringLiteral("no_agent");
    }
    return {};
}

// The reverse of problemName(), found by comparing with its results, so each name is written once.
// An empty or unknown name gives none; a new enum value has to be added to this list as well.
AdminPromptProblem AdminPrompt::problemNamed(const QString &name) {
    for (const AdminPromptProblem p : {AdminPromptProblem::toolMissing, AdminPromptProblem::noAuthority,
                                       AdminPromptProblem::noAgent})
        if (name == problemName(p)) return p;
    return AdminPromptProblem::none;
}

QCoro::Task<AdminPromptResult> AdminPrompt::run(QString script, std::chrono::milliseconds timeout) {
    co_return co_await runWith(currentBackend(), std::move(script), timeout);
}

QCoro::Task<AdminPromptResult> AdminPrompt::runWith(AdminBackend backend, QString script,
                                                    std::chrono::milliseconds timeout) {
    CommandOptions options;
    // The limit covers the time the user spends at the dialog as well as the script's own run.
    options.timeout = timeout;
    QString program;
    QStringList arguments;
    if (backend == AdminBackend::MacOS) {
        program = QStringLiteral("osascript");
        arguments = QStringList{QStringLiteral("-e"), appleScriptFor(script)};
    } else {
        program = QStringLiteral("pkexec");
        // The script is a single argument handed straight to sh -c, so unlike the AppleScript form
        // it needs no escaping.
        arguments = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
    }
    const CommandResult r = co_await CommandRunner::run(program, arguments, options);
    AdminPromptResult out;
    out.exitCode = r.exitCode;
    out.output = r.stdOut;
    out.error = r.stdErr;
    out.ok = r.ok();
    // Without a started process there is no exit code or error text to interpret.
    if (!r.started) {
        out.problem = AdminPromptProblem::toolMissing;
        co_return out;
    }
    if (backend == AdminBackend::MacOS) {
        // osascript reports a dismissed prompt as error -128 "User canceled."
        out.cancelled = !out.ok && (r.stdErr.contains(QStringLiteral("-128")) ||
                                    r.stdErr.contains(QStringLiteral("User canceled"), Qt::CaseInsensitive));
    } else {
        // pkexec: 126 the user dismissed the dialog. 127 means not authorised (or a
        // command not found): a failure, never "cancelled". Two of its 127 answers say
        // that nobody could be asked at all: no polkit authority ("Error getting
        // authority: ..."), or no agent to show the password dialog.
        out.cancelled = !out.ok && r.exitCode == 126;
        // A script whose own last command is not found also ends with 127, so the code alone
        // proves nothing. Without one of the two messages the result stays a plain failure with no
        // problem set.
        if (!out.ok && r.exitCode == 127) {
            if (r.stdErr.contains(QStringLiteral("Error getting authority"))) out.problem = AdminPromptProblem::noAuthority;
            else if (r.stdErr.contains(QStringLiteral("No authentication agent found")))
                out.problem = AdminPromptProblem::noAgent;
        }
    }
    co_return out;
}

} // namespace platform

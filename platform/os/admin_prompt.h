#pragma once
// Runs a shell script with administrator rights after the system's password prompt.
// macOS: osascript "do shell script ... with administrator privileges"; Linux: pkexec
// /bin/sh -c. Every word the caller puts into the script must be quoted with
// shellQuote().

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace platform {

// Why the system could not ask for administrator rights at all (nothing was asked).
enum class AdminPromptProblem {
    none,
    toolMissing,  // no prompt tool: pkexec is not installed
    noAuthority,  // pkexec found no polkit authority (the polkit service is not running)
    noAgent,      // no authentication agent of the desktop session to ask for the password
};

struct AdminPromptResult {
    bool ok = false;         // the script ran and exited 0
    bool cancelled = false;  // the user dismissed the prompt
    AdminPromptProblem problem = AdminPromptProblem::none;
    int exitCode = -1;
    QString output;          // standard output
    QString error;           // standard error, or why it did not run
};

enum class AdminBackend { MacOS, Linux };

class AdminPrompt {
public:
    // The default limit of a prompt (the user may take their time).
    static std::chrono::milliseconds defaultTimeout();
    static QCoro::Task<AdminPromptResult> run(QString script, std::chrono::milliseconds timeout = defaultTimeout());
    static QCoro::Task<AdminPromptResult> runWith(AdminBackend backend, QString script,
                                                  std::chrono::milliseconds timeout);

    // The AppleScript source that runs `script` with administrator privileges.
    static QString appleScriptFor(const QString &script);
    static AdminBackend currentBackend();
    // The prompt tool of the backend is missing (Linux: no pkexec on PATH), found out
    // without asking anything; none when it is there.
    static AdminPromptProblem toolProblem(AdminBackend backend);
    // What keeps the backend from asking at all, found out without asking anything:
    // on Linux no pkexec, or no polkit authority (pkcheck, which asks nobody, cannot
    // reach one); none when nothing is known to be missing.
    static QCoro::Task<AdminPromptProblem> problemBeforeAsking(AdminBackend backend);
    // The names by which the problems travel between the processes ("tool_missing",
    // "no_authority", "no_agent"), and back (none for any other text).
    static QString problemName(AdminPromptProblem problem);
    static AdminPromptProblem problemNamed(const QString &name);
};

// Quotes one word for /bin/sh: '...' with embedded quotes closed and escaped.
QString shellQuote(const QString &word);

// Script lines for a file that the user hands to an elevated step. Between the
// administrator's consent and its use the file sits where the user can replace it (and
// tools such as setcap follow links), so the lines copy `source` (which must be a
// regular file of the user `owner`, not a link) to `target`, a shell word for a place
// only root can change, and check that the copy is a regular file whose SHA-256 is
// `sha256Hex`, the hash taken before the prompt. Any mismatch ends the script with
// status 1 and a line on standard error naming `source`.
QString verifiedCopyScript(AdminBackend backend, const QString &source, const QString &target,
                           const QString &sha256Hex, uint owner);
// The lowercase hexadecimal SHA-256 of a file's bytes; empty when it cannot be read.
QString fileSha256(const QString &path);
// Escapes a text for an AppleScript string literal (backslash and double quote).
QString appleScriptEscape(const QString &text);

} // namespace platform

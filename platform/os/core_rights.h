#pragma once
// Root rights for the proxy core, so it can open the TUN interface without the
// privileged helper.
// macOS: one administrator prompt makes the core file root's with the set-user-ID mode
// 4755. Linux: one pkexec prompt gives the file only the capabilities TUN needs
// (cap_net_admin, cap_net_bind_service); the file never becomes set-uid root.
// Either way the rights go to a checked copy made in a folder only root can change (the
// file sits in the user's folder until the prompt is answered, and chown and setcap
// follow links), which then takes the file's place; its folder becomes 0700 first, so
// no other user can run the core.

#include "platform/os/admin_prompt.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace platform {

struct CoreRightsGrant {
    // Unavailable: the system could not ask for the rights at all (`problem` says why).
    enum class Outcome { Granted, Cancelled, Failed, Unavailable };
    Outcome outcome = Outcome::Failed;
    QString message;  // why it failed (Failed and Unavailable)
    AdminPromptProblem problem = AdminPromptProblem::none;
};

// The number and message of an AppleScript error as osascript prints it
// ("0:95: execution error: User canceled. (-128)").
struct AppleScriptError {
    std::optional<int> number;
    QString message;
};

class CoreRights {
public:
    // The shell script that the administrator prompt runs for `path`, whose SHA-256
    // before the prompt is `sha256Hex`, for the user `owner`.
    static QString grantScript(AdminBackend backend, const QString &path, const QString &sha256Hex, uint owner);
    static QCoro::Task<CoreRightsGrant> grant(AdminBackend backend, QString path);
    // Where the Linux backend looks for setcap before it asks for the password: the
    // folders of root's own search path.
    static QStringList setcapDirectories();
    static void setSetcapDirectoriesForTesting(const QStringList &directories);
    // Takes the rights back with the user's own rights. True when the file no longer
    // carries them (also when it never did); false when they are still there.
    static bool revoke(AdminBackend backend, const QString &path);
    // The file would run with more than the user's rights: root's set-uid mode, or (on
    // Linux) file capabilities.
    static bool hasElevatedRights(const QString &path);

    static AppleScriptError parseAppleScriptError(const QString &stdErr);
};

} // namespace platform

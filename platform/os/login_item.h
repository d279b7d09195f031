#pragma once
// The login item: starts the application when the user logs in, marked with the
// argument "--autostart".
// macOS: a launch-agent property list in ~/Library/LaunchAgents (launchd reads it at
// the next login; it is never loaded here). Linux: an XDG autostart desktop entry in
// $XDG_CONFIG_HOME/autostart.

#include "platform/os/admin_prompt.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

class LoginItem {
public:
    // The bundle identifier followed by ".autostart".
    static QString label();
    // Where the entry of the given backend lives.
    static QString entryPath(AdminBackend backend);
    // The entry exists (its contents are not read).
    static bool isEnabled(AdminBackend backend);
    // Writes the entry that starts `executable` with "--autostart", or removes it (a
    // missing entry is fine). Gives the error text when writing or removing fails.
    static std::optional<QString> setEnabled(AdminBackend backend, bool enabled, const QString &executable);

    // The contents of the entries.
    static QByteArray launchAgentPlist(const QString &label, const QString &executable);
    static QByteArray autostartDesktopEntry(const QString &executable);
    // Quotes one argument of a desktop entry's Exec key (and escapes it for the value).
    static QString desktopExecQuote(const QString &argument);
};

} // namespace platform

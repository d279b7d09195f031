#pragma once
// The host's side of launch at login: the login item and whether this launch came
// from it.

#include "platform/os/admin_prompt.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace LaunchAtLogin {

// The login item's label: the bundle identifier followed by ".autostart".
QString label();
// The login item exists.
bool isEnabled(platform::AdminBackend backend = platform::AdminPrompt::currentBackend());
// Switches the login item on or off; gives the failure's description when it fails.
std::optional<QString> setEnabled(bool enabled,
                                  platform::AdminBackend backend = platform::AdminPrompt::currentBackend());
// The process was started with the exact argument "--autostart" (the mark the login
// item passes).
bool wasLaunchedAtLogin(const QStringList &arguments);

} // namespace LaunchAtLogin

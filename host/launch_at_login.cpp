/*
 * Passes login-item requests on to the platform layer and recognises a login launch from the
 * arguments it is given; no state is kept here.
 */
#include "launch_at_login.h"

#include "platform/app_paths.h"
#include "platform/os/login_item.h"

namespace LaunchAtLogin {

QString label() { return platform::LoginItem::label(); }

bool isEnabled(platform::AdminBackend backend) { return platform::LoginItem::isEnabled(backend); }

// Adds the executable's path itself, so callers supply only the switch and the backend.
std::optional<QString> setEnabled(bool enabled, platform::AdminBackend backend) {
    return platform::LoginItem::setEnabled(backend, enabled, platform::AppPaths::executablePath());
}

bool wasLaunchedAtLogin(const QStringList &arguments) {
    // Only the exact element counts; "--autostart=1" or "--autostarted" do not.
    return arguments.contains(QStringLiteral("--autostart"));
}

} // namespace LaunchAtLogin

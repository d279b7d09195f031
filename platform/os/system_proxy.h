#pragma once
// The machine's proxy settings.
// macOS: networksetup, for every enabled network service. Linux: by desktop, GNOME-family
// desktops through gsettings, KDE Plasma through its own configuration (kioslaverc) with
// running applications told; elsewhere a clear "not supported" failure.
//
// Pointing the settings at the application remembers what was in force before (in the
// preferences, so that a crash in between still puts it back); releasing them puts the
// remembered settings back, and only where they still point at the application.

#include "platform/os/admin_prompt.h"
#include "platform/preferences.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace platform {

enum class ProxyKind { Web, SecureWeb, Socks };

class SystemProxyError : public std::runtime_error {
public:
    explicit SystemProxyError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Whose proxy settings apply: macOS's network services, a GNOME-family desktop's, KDE
// Plasma's, or none that this application knows how to change.
enum class ProxyDesktop { MacOS, Gnome, Kde, Unsupported };

// The local address the application puts into the settings: its loopback host and the
// ports its local proxy can listen on. Settings that name one of them are the
// application's own.
struct OwnProxyAddress {
    QString host = QStringLiteral("127.0.0.1");
    int firstPort = 0;
    int lastPort = 0;

    bool matches(const QString &otherHost, int port) const {
        return otherHost == host && port >= firstPort && port <= lastPort;
    }
};

class SystemProxy {
public:
    // The preference that holds the settings in force before the application's own.
    static inline const PrefKey<QString> backupKey{"system_proxy_backup"};

    // The desktop whose settings `backend` changes; on Linux read from the session's
    // environment (XDG_CURRENT_DESKTOP, then DESKTOP_SESSION and KDE_FULL_SESSION).
    static ProxyDesktop desktop(AdminBackend backend);

    // Remembers the settings in force (unless they already are the application's own)
    // and points the web, secure-web and SOCKS proxies at host:port, one kind after the
    // other, each for every service.
    static QCoro::Task<void> apply(AdminBackend backend, QString host, int port, OwnProxyAddress own);
    // Where the settings point at `own`: puts the remembered settings back, or switches
    // the automatic, web, secure-web and SOCKS proxies off when nothing was remembered.
    // Settings that point elsewhere are left as they are. The memory is dropped once
    // this succeeded.
    static QCoro::Task<void> release(AdminBackend backend, OwnProxyAddress own);

    // networksetup -listallnetworkservices without the header and disabled ("*") lines.
    static QCoro::Task<QStringList> enabledNetworkServices();
};

} // namespace platform

#pragma once
// The machine's proxy settings.
// macOS: networksetup, for every enabled network service. Linux: the desktop's proxy
// settings through gsettings where it exists; elsewhere a clear "not supported" failure.

#include "platform/os/admin_prompt.h"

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

class SystemProxy {
public:
    // Sets one proxy kind to host:port and switches it on, for every enabled service.
    static QCoro::Task<void> setProxy(AdminBackend backend, ProxyKind kind, QString host, int port);
    // Switches the automatic (PAC), web, secure-web and SOCKS proxies off everywhere.
    static QCoro::Task<void> disableAll(AdminBackend backend);

    // networksetup -listallnetworkservices without the header and disabled ("*") lines.
    static QCoro::Task<QStringList> enabledNetworkServices();
};

} // namespace platform

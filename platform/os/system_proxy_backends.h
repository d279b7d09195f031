#pragma once
// The proxy-settings backends behind SystemProxy: what each desktop's settings hold, how
// to set one kind, put saved settings back and switch everything off.

#include "platform/os/system_proxy.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>
#include <vector>

namespace platform::proxy_backends {

// One proxy kind as the settings hold it.
struct Endpoint {
    bool enabled = false;
    QString host;
    int port = 0;
};

// The settings of one network service (GNOME and KDE have one, named ""): the
// endpoints in force, and everything needed to put them back, in the backend's terms.
struct ServiceSettings {
    std::vector<Endpoint> endpoints;
    nlohmann::json saved;

    bool pointsAt(const OwnProxyAddress &own) const {
        for (const Endpoint &e : endpoints)
            if (e.enabled && own.matches(e.host, e.port)) return true;
        return false;
    }
};

using Snapshot = std::vector<std::pair<QString, ServiceSettings>>;

// The kinds in the order they are set.
inline constexpr ProxyKind kAllKinds[] = {ProxyKind::Web, ProxyKind::SecureWeb, ProxyKind::Socks};

class Backend {
public:
    virtual ~Backend() = default;
    virtual QCoro::Task<Snapshot> read() = 0;
    // Sets one kind to host:port and switches it on, for every service.
    virtual QCoro::Task<void> set(ProxyKind kind, QString host, int port) = 0;
    virtual QCoro::Task<void> restore(QString service, nlohmann::json saved) = 0;
    // Switches the automatic, web, secure-web and SOCKS proxies of one service off.
    virtual QCoro::Task<void> disable(QString service) = 0;
};

std::unique_ptr<Backend> gnomeBackend();
std::unique_ptr<Backend> kdeBackend();
std::unique_ptr<Backend> macBackend();

// An argument list made outside the calling coroutine: the compiler in use destroys
// the elements of a braced list written inside a coroutine body twice.
template<typename... Words>
QStringList words(const Words &...w) {
    QStringList list;
    (list << ... << QString(w));
    return list;
}

// Runs a settings tool with the system-tool limit and gives its standard output; a
// failed run throws SystemProxyError naming the tool, its first argument and its last
// output line.
QCoro::Task<QString> toolOutput(QString program, QStringList args);
// The same when the output is of no interest. (A discarded co_await result is
// destroyed twice by the compiler in use; this keeps it in a variable.)
QCoro::Task<void> runTool(QString program, QStringList args);
// Throws the "not supported" failure unless `program` is on the search path.
void requireTool(const QString &program);

} // namespace platform::proxy_backends

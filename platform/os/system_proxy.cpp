#include "platform/os/system_proxy.h"

#include "platform/command_runner.h"
#include "platform/durations.h"

namespace platform {

namespace {

CommandOptions toolOptions() {
    CommandOptions o;
    o.timeout = durations::systemToolTimeout();
    return o;
}

QCoro::Task<void> runOrThrow(QString program, QStringList args) {
    const CommandResult r = co_await CommandRunner::run(program, args, toolOptions());
    if (!r.ok()) {
        QString why = !r.started ? QStringLiteral("%1 could not be started").arg(program)
                      : r.timedOut ? QStringLiteral("%1 timed out").arg(program)
                                   : QStringLiteral("%1 %2 exited with %3").arg(program, args.value(0)).arg(r.exitCode);
        const QString last = r.lastLine();
        if (!last.isEmpty()) why += QStringLiteral(": ") + last;
        throw SystemProxyError(why);
    }
}

QCoro::Task<void> requireGsettings() {
    if (CommandRunner::resolve(QStringLiteral("gsettings")).isEmpty())
        throw SystemProxyError(QStringLiteral("system proxy not supported on this system (gsettings not found)"));
    co_return;
}

QString gsettingsSchema(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Web: return QStringLiteral("org.gnome.system.proxy.http");
    case ProxyKind::SecureWeb: return QStringLiteral("org.gnome.system.proxy.https");
    case ProxyKind::Socks: return QStringLiteral("org.gnome.system.proxy.socks");
    }
    return {};
}

struct MacVerbs {
    QString set;
    QString state;
};

MacVerbs macVerbs(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Web: return {QStringLiteral("-setwebproxy"), QStringLiteral("-setwebproxystate")};
    case ProxyKind::SecureWeb: return {QStringLiteral("-setsecurewebproxy"), QStringLiteral("-setsecurewebproxystate")};
    case ProxyKind::Socks:
        return {QStringLiteral("-setsocksfirewallproxy"), QStringLiteral("-setsocksfirewallproxystate")};
    }
    return {};
}

} // namespace

QCoro::Task<QStringList> SystemProxy::enabledNetworkServices() {
    const QStringList args{QStringLiteral("-listallnetworkservices")};
    const CommandResult r = co_await CommandRunner::run(QStringLiteral("networksetup"), args, toolOptions());
    if (!r.ok()) throw SystemProxyError(QStringLiteral("networksetup -listallnetworkservices failed"));
    QStringList services;
    for (const QString &raw : r.stdOut.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('*')) || line.contains(QLatin1String("asterisk"))) continue;
        services << line;
    }
    co_return services;
}

QCoro::Task<void> SystemProxy::setProxy(AdminBackend backend, ProxyKind kind, QString host, int port) {
    if (backend == AdminBackend::Linux) {
        co_await requireGsettings();
        const QString schema = gsettingsSchema(kind);
        {
            const QStringList args{QStringLiteral("set"), schema, QStringLiteral("host"), QStringLiteral("'") + host + QStringLiteral("'")};
            co_await runOrThrow(QStringLiteral("gsettings"), args);
        }
        {
            const QStringList args{QStringLiteral("set"), schema, QStringLiteral("port"), QString::number(port)};
            co_await runOrThrow(QStringLiteral("gsettings"), args);
        }
        {
            const QStringList args{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                                                          QStringLiteral("mode"), QStringLiteral("'manual'")};
            co_await runOrThrow(QStringLiteral("gsettings"), args);
        }
        co_return;
    }
    const QStringList services = co_await enabledNetworkServices();
    const MacVerbs verbs = macVerbs(kind);
    for (const QString &service : services) {
        {
            const QStringList args{verbs.set, service, host, QString::number(port)};
            co_await runOrThrow(QStringLiteral("networksetup"), args);
        }
        {
            const QStringList args{verbs.state, service, QStringLiteral("on")};
            co_await runOrThrow(QStringLiteral("networksetup"), args);
        }
    }
}

QCoro::Task<void> SystemProxy::disableAll(AdminBackend backend) {
    if (backend == AdminBackend::Linux) {
        co_await requireGsettings();
        {
            const QStringList args{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                                                          QStringLiteral("mode"), QStringLiteral("'none'")};
            co_await runOrThrow(QStringLiteral("gsettings"), args);
        }
        co_return;
    }
    const QStringList services = co_await enabledNetworkServices();
    for (const QString &service : services) {
        for (const char *verb : {"-setautoproxystate", "-setwebproxystate", "-setsecurewebproxystate",
                                 "-setsocksfirewallproxystate"}) {
            const QStringList args{QString::fromLatin1(verb), service, QStringLiteral("off")};
            co_await runOrThrow(QStringLiteral("networksetup"), args);
        }
    }
}

} // namespace platform

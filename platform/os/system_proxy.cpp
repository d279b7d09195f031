/*
 * Points the desktop's proxy settings at a given host and port and later puts the user's own back.
 * A backend chosen from the platform and the session's variables reads a snapshot by service.
 * apply() stores the entries that are not the application's as JSON under backupKey, then sets
 * each proxy kind; release() restores or disables only entries that still point at the
 * application. The stored document carries its desktop's name, so a backup taken on another one is
 * not used. Unsupported desktops and failing tools are reported by throwing SystemProxyError.
 */
#include "platform/os/system_proxy.h"

#include "platform/command_runner.h"
#include "platform/durations.h"
#include "platform/os/system_proxy_backends.h"
#include "platform/preferences.h"

#include <algorithm>

namespace platform {

using nlohmann::json;

namespace proxy_backends {

// Gives the tool's standard output, or throws. A failed start and a timeout are told apart before
// the exit code is looked at, since the code means something only for a tool that ended by itself.
// The message names just the first argument, as in "networksetup -listallnetworkservices exited
// with 1", followed by the tool's last line if there is one.
QCoro::Task<QString> toolOutput(QString program, QStringList args) {
    CommandOptions options;
    options.timeout = durations::systemToolTimeout();
    const CommandResult r = co_await CommandRunner::run(program, args, options);
    if (!r.ok()) {
        QString why = !r.started ? program + QStringLiteral(" could not be started")
                      : r.timedOut ? program + QStringLiteral(" timed out")
                                   : program + QLatin1Char(' ') + args.value(0) + QStringLiteral(" exited with ") +
                                         QString::number(r.exitCode);
        const QString last = r.lastLine();
        if (!last.isEmpty()) why += QStringLiteral(": ") + last;
        throw SystemProxyError(why);
    }
    co_return r.stdOut;
}

QCoro::Task<void> runTool(QString program, QStringList args) {
    const QString ignored = co_await toolOutput(std::move(program), std::move(args));
    Q_UNUSED(ignored);
}

void requireTool(const QString &program) {
    if (CommandRunner::resolve(program).isEmpty())
        throw SystemProxyError(QStringLiteral("system proxy not supported on this system (%1 not found)").arg(program));
}

} // namespace proxy_backends

namespace {

// These names are stored in the backup and compared when it is read back, so renaming one makes
// existing backups unusable.
QString desktopName(ProxyDesktop desktop) {
    switch (desktop) {
    case ProxyDesktop::MacOS: return QStringLiteral("macos");
    case ProxyDesktop::Gnome: return QStringLiteral("gnome");
    case ProxyDesktop::Kde: return QStringLiteral("kde");
    case ProxyDesktop::Unsupported: break;
    }
    return QStringLiteral("unsupported");
}

// Names in XDG_CURRENT_DESKTOP whose sessions read GNOME's proxy settings.
bool isGnomeFamily(const QString &name) {
    // Entries must be lower case, because the lookup lowers the name first.
    static const QStringList names = proxy_backends::words(QStringLiteral("gnome"),         QStringLiteral("gnome-classic"),
                                   QStringLiteral("gnome-flashback"), QStringLiteral("unity"),
                                   QStringLiteral("cinnamon"),      QStringLiteral("x-cinnamon"),
                                   QStringLiteral("budgie"),        QStringLiteral("pantheon"));
    return names.contains(name.toLower());
}

// Throws for an unsupported desktop, which stops apply() and release() before they read or store
// anything.
std::unique_ptr<proxy_backends::Backend> backendFor(AdminBackend backend) {
    const ProxyDesktop desktop = SystemProxy::desktop(backend);
    switch (desktop) {
    case ProxyDesktop::MacOS: return proxy_backends::macBackend();
    case ProxyDesktop::Gnome: return proxy_backends::gnomeBackend();
    case ProxyDesktop::Kde: return proxy_backends::kdeBackend();
    case ProxyDesktop::Unsupported: break;
    }
    const QString session = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    throw SystemProxyError(QStringLiteral("system proxy not supported on this desktop (%1)")
                               .arg(session.isEmpty() ? QStringLiteral("unknown") : session));
}

// The remembered settings by service, when they were taken on the same desktop.
json loadBackup(ProxyDesktop desktop) {
    const auto text = SystemProxy::backupKey.read();
    if (!text) return json::object();
    // With exceptions off, malformed text gives a discarded value, which is_object() rejects. That
    // test has to come first, because value() throws on anything but an object.
    const json doc = json::parse(text->toStdString(), nullptr, false);
    if (!doc.is_object() || doc.value("desktop", std::string()) != desktopName(desktop).toStdString() ||
        !doc.contains("services") || !doc["services"].is_object())
        return json::object();
    return doc["services"];
}

void saveBackup(ProxyDesktop desktop, const json &services) {
    const json doc{{"desktop", desktopName(desktop).toStdString()}, {"services", services}};
    // Throwing here stops apply() before its first change to the settings.
    if (!SystemProxy::backupKey.set(QString::fromStdString(doc.dump())))
        throw SystemProxyError(QStringLiteral("the proxy settings in force could not be remembered"));
}

// The remembered settings with those in force now, where those are not the application's.
json withCurrent(json backup, const proxy_backends::Snapshot &current, const OwnProxyAddress &own) {
    // If Wi-Fi points elsewhere and Ethernet already at the application, Wi-Fi's record is
    // overwritten and Ethernet's older one stays. Recording the application's own address would
    // make release() restore it. Records of services absent from the snapshot are kept.
    for (const auto &entry : current)
        if (!entry.second.pointsAt(own)) backup[entry.first.toStdString()] = entry.second.saved;
    return backup;
}

} // namespace

ProxyDesktop SystemProxy::desktop(AdminBackend backend) {
    if (backend == AdminBackend::MacOS) return ProxyDesktop::MacOS;
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first.
    const QStringList current = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The first recognised name decides: in ubuntu:GNOME the first matches nothing and the second
    // gives Gnome.
    for (const QString &name : current) {
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return ProxyDesktop::Kde;
        if (isGnomeFamily(name)) return ProxyDesktop::Gnome;
    }
    // A list that names nothing known is final; the older variables count only when it is empty.
    if (!current.isEmpty()) return ProxyDesktop::Unsupported;
    // Older sessions set only these.
    if (qEnvironmentVariable("KDE_FULL_SESSION") == QLatin1String("true")) return ProxyDesktop::Kde;
    const QString session = qEnvironmentVariable("DESKTOP_SESSION").toLower();
    if (session.startsWith(QLatin1String("plasma")) || session.startsWith(QLatin1String("kde"))) return ProxyDesktop::Kde;
    if (session.startsWith(QLatin1String("gnome")) || session == QLatin1String("ubuntu") ||
        session.startsWith(QLatin1String("cinnamon")))
        return ProxyDesktop::Gnome;
    return ProxyDesktop::Unsupported;
}

QCoro::Task<void> SystemProxy::apply(AdminBackend backend, QString host, int port, OwnProxyAddress own) {
    const ProxyDesktop desktop = SystemProxy::desktop(backend);
    auto settings = backendFor(backend);
    const proxy_backends::Snapshot current = co_await settings->read();

    // The user's settings are remembered before anything changes; settings that are
    // already the application's own keep what was remembered for them earlier.
    saveBackup(desktop, withCurrent(loadBackup(desktop), current, own));
    // The kinds are set one after another; if one throws, the earlier ones stay set, with the
    // backup already stored for release().
    for (ProxyKind kind : proxy_backends::kAllKinds) co_await settings->set(kind, host, port);
}

QCoro::Task<void> SystemProxy::release(AdminBackend backend, OwnProxyAddress own) {
    const ProxyDesktop desktop = SystemProxy::desktop(backend);
    auto settings = backendFor(backend);
    const proxy_backends::Snapshot current = co_await settings->read();
    const json backup = loadBackup(desktop);
    for (const auto &entry : current) {
        // An entry the user has since pointed elsewhere is left alone.
        if (!entry.second.pointsAt(own)) continue;
        const std::string key = entry.first.toStdString();
        // Without a record, as for a service that already pointed at the application when no
        // backup existed, there is no earlier state to return to, so the proxy is switched off.
        if (backup.contains(key)) co_await settings->restore(entry.first, backup[key]);
        else co_await settings->disable(entry.first);
    }
    // Kept until everything is back, so that a failed run is repeated by the next.
    backupKey.remove();
}

QCoro::Task<QStringList> SystemProxy::enabledNetworkServices() {
    const QStringList args = proxy_backends::words(QStringLiteral("-listallnetworkservices"));
    CommandOptions options;
    options.timeout = durations::systemToolTimeout();
    const CommandResult r = co_await CommandRunner::run(QStringLiteral("networksetup"), args, options);
    if (!r.ok()) throw SystemProxyError(QStringLiteral("networksetup -listallnetworkservices failed"));
    QStringList services;
    for (const QString &raw : r.stdOut.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // The tool prints a heading that explains the asterisk, then one service per line, with *
        // before disabled ones. From the heading, "Wi-Fi" and "*Bluetooth PAN", only Wi-Fi is
        // kept.
        if (line.isEmpty() || line.startsWith(QLatin1Char('*')) || line.contains(QLatin1String("asterisk"))) continue;
        services << line;
    }
    co_return services;
}

} // namespace platform

/*
 * Points the DNS servers of the macOS network services at one resolver and later puts back what
 * was there, by running command line tools. apply() lists the services, stores their current
 * servers as JSON in a preference, then overwrites them; restore() reads that JSON, writes the
 * servers back and deletes it. The stored backup links the two: while it exists, an override may
 * be in force. Both log standard exceptions instead of passing them on, so a failing tool does not
 * break the caller's connect or stop.
 */
#include "services/singbox/singbox_mac_dns.h"

#include "services/app_logger.h"
#include "services/singbox/engine_state.h"

#include "platform/command_runner.h"
#include "platform/durations.h"
#include "platform/json_parse.h"
#include "preference_keys.h"

#include <nlohmann/json.hpp>

namespace {

using ordered_json = nlohmann::ordered_json;

platform::CommandOptions toolOptions() {
    platform::CommandOptions o;
    o.timeout = platform::durations::systemToolTimeout();
    return o;
}

bool dnsIsManaged() { return EngineState::osBackend == platform::AdminBackend::MacOS; }

} // namespace

QString SingboxMacDns::resolverAddress() { return QStringLiteral("223.5.5.5"); }

// Takes one service name per output line. A leading asterisk marks a disabled service and the line
// with the word itself is the tool's legend, so both are dropped. A non-zero exit gives an empty
// list, on which apply() returns before it changes anything; a tool that cannot start throws.
QCoro::Task<QStringList> SingboxMacDns::_listEnabledServices() {
    const QStringList args{QStringLiteral("-listallnetworkservices")};
    const platform::CommandResult r =
        co_await platform::CommandRunner::run(QStringLiteral("networksetup"), args, toolOptions());
    if (!r.started) throw std::runtime_error("ProcessException: networksetup could not be started");
    QStringList services;
    if (r.exitCode != 0) co_return services;
    for (const QString &raw : r.stdOut.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('*')) || line.contains(QLatin1String("asterisk"))) continue;
        services << line;
    }
    co_return services;
}

QCoro::Task<QStringList> SingboxMacDns::_getDns(QString service) {
    const QStringList args{QStringLiteral("-getdnsservers"), service};
    const platform::CommandResult r =
        co_await platform::CommandRunner::run(QStringLiteral("networksetup"), args, toolOptions());
    if (!r.started) throw std::runtime_error("ProcessException: networksetup could not be started");
    QStringList lines;
    for (const QString &raw : r.stdOut.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty()) lines << line;
    }
    if (!lines.isEmpty() && !lines.first().contains(QLatin1Char(' '))) co_return lines;
    co_return QStringList{QString::fromLatin1(kEmptyMark)};
}

QCoro::Task<void> SingboxMacDns::_setDns(QString service, QStringList servers) {
    // networksetup takes the word Empty as "no servers set by hand". Translating the mark here
    // lets restore() pass a backup entry on unchanged.
    if (!servers.isEmpty() && servers.first() == QLatin1String(kEmptyMark)) servers = {QStringLiteral("Empty")};
    QStringList args{QStringLiteral("-setdnsservers"), service};
    args << servers;
    const platform::CommandResult r =
        co_await platform::CommandRunner::run(QStringLiteral("networksetup"), args, toolOptions());
    if (!r.started) throw std::runtime_error("ProcessException: networksetup could not be started");
}

// Best effort: an exception is dropped, because the servers are already written when the flush
// runs.
QCoro::Task<void> SingboxMacDns::_flushCache() {
    try {
        const QStringList args{QStringLiteral("-flushcache")};
        co_await platform::CommandRunner::run(QStringLiteral("dscacheutil"), args, toolOptions());
    } catch (...) {
    }
}

QCoro::Task<void> SingboxMacDns::apply() {
    if (!dnsIsManaged()) {
        appLogger().debug(QStringLiteral("[SingboxMacDns] system DNS left as it is: the core's TUN route handles DNS on this platform"));
        co_return;
    }
    try {
        const QStringList services = co_await _listEnabledServices();
        if (services.isEmpty()) co_return;
        // An existing backup is kept. On a second apply, as after a reload, the services already
        // show the override, and saving that would lose the user's own servers.
        if (!prefs::macDnsBackup.read()) {
            ordered_json backup = ordered_json::object();
            for (const QString &service : services) {
                const QStringList servers = co_await _getDns(service);
                ordered_json list = ordered_json::array();
                for (const QString &s : servers) list.push_back(s.toStdString());
                backup[service.toStdString()] = list;
            }
            // Stored before the first service is changed, so that an override that breaks off
            // halfway can still be undone.
            prefs::macDnsBackup.set(QString::fromStdString(backup.dump()));
        }
        const QStringList resolver{resolverAddress()};
        for (const QString &service : services) co_await _setDns(service, resolver);
        co_await _flushCache();
        appLogger().debug(QStringLiteral("[SingboxMacDns] system DNS -> %1 (%2 services)")
                              .arg(resolverAddress())
                              .arg(services.size()));
    } catch (const std::exception &e) {
        appLogger().warning(QStringLiteral("[SingboxMacDns] apply failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> SingboxMacDns::restore() {
    if (!dnsIsManaged()) co_return;
    try {
        const auto stored = prefs::macDnsBackup.read();
        if (!stored) co_return;
        const ordered_json backup = platform::parseJsonOrThrow<ordered_json>(stored->toStdString());
        if (!backup.is_object()) throw std::runtime_error("FormatException: backup is not a JSON object");
        // The whole backup is parsed first, so a malformed entry throws before any service has
        // been changed.
        QList<QPair<QString, QStringList>> entries;
        for (auto it = backup.begin(); it != backup.end(); ++it) {
            if (!it.value().is_array()) throw std::runtime_error("FormatException: backup entry is not a list");
            QStringList servers;
            for (const auto &s : it.value()) {
                if (!s.is_string()) throw std::runtime_error("FormatException: backup server is not a text");
                servers << QString::fromStdString(s.get<std::string>());
            }
            entries.append({QString::fromStdString(it.key()), servers});
        }
        for (const auto &entry : entries) co_await _setDns(entry.first, entry.second);
        // A tool that could not be started throws above, and the backup then stays for the next
        // restore().
        prefs::macDnsBackup.remove();
        co_await _flushCache();
        appLogger().debug(QStringLiteral("[SingboxMacDns] system DNS restored (%1 services)").arg(entries.size()));
    } catch (const std::exception &e) {
        appLogger().warning(QStringLiteral("[SingboxMacDns] restore failed: ") + QString::fromUtf8(e.what()));
    }
}

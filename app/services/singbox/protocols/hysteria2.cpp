#include "services/singbox/protocols/hysteria2.h"

#include "services/singbox/protocols/xboard_helpers.h"

#include <QStringList>

using nlohmann::json;
using P = ProtoUtils;

namespace {

// The port text of a record: a list of ports and ranges is joined with ",".
QString portText(const json &port) { return P::joinHosts(port); }

} // namespace

std::optional<NodeRecord> Hysteria2::parseUri(const QString &link) {
    try {
        const auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        const auto &q = parts->query;
        json raw = json::object();
        raw["password"] = P::str(parts->credential);
        const QString sni = q.value(QStringLiteral("sni")).trimmed();
        if (!sni.isEmpty()) raw["sni"] = P::str(sni);
        raw["insecure"] = P::queryIsTrue(q, "insecure");
        const QString obfs = q.value(QStringLiteral("obfs"));
        if (!obfs.isEmpty()) raw["obfs"] = P::str(obfs);
        raw["obfs_password"] = P::queryValue(q, "obfs-password");
        const QString mport = q.value(QStringLiteral("mport")).trimmed();
        if (!mport.isEmpty()) raw["mport"] = P::str(mport);

        return P::linkNode("hysteria2", *parts, std::move(raw));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Hysteria2::buildUri(const QString &uuid, const json &record) {
    if (P::isXboardBackend()) return _buildUriXboard(uuid, record);
    return _buildUriV2Board(uuid, record);
}

std::optional<QString> Hysteria2::_buildUriV2Board(const QString &uuid, const json &record) {
    if (P::text(P::field(record, "type")).toLower() == QLatin1String("hysteria")) {
        const auto version = P::parseInt(P::text(P::field(record, "version")));
        if (!version || *version == 1) return std::nullopt;
    }
    const json tls = P::tlsSettings(record);
    const QString ports = portText(P::field(record, "port"));
    const QStringList items = ports.split(QLatin1Char(','));
    QString port = items.first();
    const bool hopping = items.size() > 1 || port.contains(QLatin1Char('-'));
    if (port.contains(QLatin1Char('-'))) port = port.left(port.indexOf(QLatin1Char('-')));

    const json insecure = P::fieldOr(record, "insecure", tls, "allow_insecure");
    const bool insecureOn = (insecure.is_boolean() && insecure.get<bool>()) || P::text(insecure) == QLatin1String("1");
    const json sni = P::fieldOr(record, "server_name", tls, "server_name");

    QString link = QStringLiteral("hysteria2://") + P::componentEncode(uuid) + QLatin1Char('@') +
                   P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + port +
                   QStringLiteral("/?insecure=") + (insecureOn ? QLatin1Char('1') : QLatin1Char('0')) +
                   QStringLiteral("&sni=") + P::queryEncode(P::text(sni));
    const json &obfs = P::field(record, "obfs");
    if (!obfs.is_null() && !P::text(obfs).isEmpty() && P::present(record, "obfs_password")) {
        link += QStringLiteral("&obfs=") + P::queryEncode(P::text(obfs)) + QStringLiteral("&obfs-password=") +
                P::componentEncode(P::text(P::field(record, "obfs_password")));
    }
    if (hopping) {
        const json &mport = P::field(record, "mport");
        link += QStringLiteral("&mport=") + P::componentEncode(mport.is_null() ? ports : P::text(mport));
    }
    return link + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

QString Hysteria2::_buildUriXboard(const QString &uuid, const json &record) {
    const QString credential = XboardHelpers::credential(uuid, record);
    const json s = XboardHelpers::settings(record);
    const json tls = XboardHelpers::subMap(s, "tls");
    QueryMap q;
    if (P::present(tls, "server_name")) q.set(QStringLiteral("sni"), P::field(tls, "server_name"));
    q.set(QStringLiteral("insecure"), XboardHelpers::on(P::field(tls, "allow_insecure")) ? "1" : "0");
    const json obfs = XboardHelpers::subMap(s, "obfs");
    if (XboardHelpers::on(P::field(obfs, "open"))) {
        q.set(QStringLiteral("obfs"), "salamander");
        if (P::present(obfs, "password")) q.set(QStringLiteral("obfs-password"), P::field(obfs, "password"));
    }
    const json &ports = P::field(record, "ports");
    if (!ports.is_null() && !P::text(ports).isEmpty()) q.set(QStringLiteral("mport"), ports);
    return P::buildLink("hysteria2", credential, record, q);
}

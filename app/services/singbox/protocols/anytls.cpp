#include "services/singbox/protocols/anytls.h"

#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using P = ProtoUtils;

std::optional<NodeRecord> AnyTls::parseUri(const QString &link) {
    try {
        const auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        const auto &q = parts->query;
        json raw = json::object();
        raw["password"] = P::str(parts->credential);
        for (const char *key : {"sni", "fp", "security", "pbk", "sid"}) raw[key] = P::queryValue(q, key);
        const json type = P::queryValue(q, "type");
        raw["type"] = type.is_null() ? json("tcp") : type;
        for (const char *key : {"host", "path", "serviceName"}) raw[key] = P::queryValue(q, key);
        const json insecure = P::queryValue(q, "insecure");
        raw["insecure"] = insecure == "1" || insecure == "true";

        NodeRecord node = json::object();
        node["protocol"] = "anytls";
        node["name"] = P::str(parts->name);
        node["address"] = P::str(parts->address);
        node["port"] = parts->port;
        node["rawConfig"] = std::move(raw);
        return node;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> AnyTls::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString AnyTls::_buildUriV2Board(const QString &uuid, const json &record) {
    const json tls = P::nestedMap(record, {"tls_settings", "tlsSettings"}).value_or(json::object());
    QueryMap q;
    const json &network = P::field(record, "network");
    q.set(QStringLiteral("type"), network.is_null() ? json("tcp") : network);
    json insecure = P::field(record, "insecure");
    if (insecure.is_null()) insecure = P::field(tls, "allow_insecure");
    q.set(QStringLiteral("insecure"), insecure.is_null() ? json(0) : insecure);
    const json &fp = P::field(tls, "fingerprint");
    q.set(QStringLiteral("fp"), fp.is_null() ? json("chrome") : fp);

    const json &recordSni = P::field(record, "server_name");
    const json &tlsSni = P::field(tls, "server_name");
    if (!recordSni.is_null() || !tlsSni.is_null()) q.set(QStringLiteral("sni"), recordSni.is_null() ? tlsSni : recordSni);

    const json &mode = P::field(record, "tls");
    if (mode.is_number() && mode.get<double>() == 2.0) {
        q.set(QStringLiteral("security"), "reality");
        const json &pbk = P::field(tls, "public_key");
        const json &sid = P::field(tls, "short_id");
        q.set(QStringLiteral("pbk"), pbk.is_null() ? json("") : pbk);
        q.set(QStringLiteral("sid"), sid.is_null() ? json("") : sid);
    }
    if (P::present(record, "network") && P::present(record, "network_settings")) P::configureNetworkSettings(record, q);

    return QStringLiteral("anytls://") + P::componentEncode(uuid) + QLatin1Char('@') +
           P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + P::text(P::field(record, "port")) +
           QStringLiteral("/?") + P::buildQuery(q) + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

QString AnyTls::_buildUriXboard(const QString &uuid, const json &record) {
    const QString credential = XboardHelpers::credential(uuid, record);
    const json s = XboardHelpers::settings(record);
    const json tls = XboardHelpers::subMap(s, "tls");
    QueryMap q;
    q.set(QStringLiteral("sni"), P::field(tls, "server_name"));
    q.set(QStringLiteral("insecure"), XboardHelpers::on(P::field(tls, "allow_insecure")) ? 1 : 0);
    return QStringLiteral("anytls://") + P::componentEncode(credential) + QLatin1Char('@') +
           P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + P::text(P::field(record, "port")) +
           QLatin1Char('?') + P::buildQuery(q) + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

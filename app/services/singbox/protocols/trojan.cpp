#include "services/singbox/protocols/trojan.h"

#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using P = ProtoUtils;

namespace {

bool exactTrue(const json &v) { return v == "1" || v == "true"; }

QString link(const QString &credential, const json &record, const QueryMap &q) {
    return QStringLiteral("trojan://") + P::componentEncode(credential) + QLatin1Char('@') +
           P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + P::text(P::field(record, "port")) +
           QLatin1Char('?') + P::buildQuery(q) + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

} // namespace

std::optional<NodeRecord> Trojan::parseUri(const QString &uri) {
    try {
        const auto parts = P::readLink(uri, 443);
        if (!parts) return std::nullopt;
        const auto &q = parts->query;
        json raw = json::object();
        raw["password"] = P::str(parts->credential);
        raw["sni"] = P::queryValue(q, "sni");
        const json type = P::queryValue(q, "type");
        raw["type"] = type.is_null() ? json("tcp") : type;
        for (const char *key : {"host", "path", "serviceName"}) raw[key] = P::queryValue(q, key);
        raw["allowInsecure"] = exactTrue(P::queryValue(q, "allowInsecure"));

        NodeRecord node = json::object();
        node["protocol"] = "trojan";
        node["name"] = P::str(parts->name);
        node["address"] = P::str(parts->address);
        node["port"] = parts->port;
        node["rawConfig"] = std::move(raw);
        return node;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Trojan::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString Trojan::_buildUriV2Board(const QString &uuid, const json &record) {
    const json tls = P::nestedMap(record, {"tls_settings", "tlsSettings"}).value_or(json::object());
    json sni = P::field(record, "server_name");
    if (sni.is_null()) sni = P::field(tls, "server_name");
    if (sni.is_null()) sni = "";
    const json &networkValue = P::field(record, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);

    QueryMap q;
    json insecure = P::field(record, "allow_insecure");
    if (insecure.is_null()) insecure = P::field(tls, "allow_insecure");
    q.set(QStringLiteral("allowInsecure"), insecure.is_null() ? json(0) : insecure);
    q.set(QStringLiteral("peer"), sni);
    q.set(QStringLiteral("sni"), sni);
    q.set(QStringLiteral("type"), P::str(network));

    const auto settings = P::nestedMap(record, {"network_settings", "networkSettings"});
    if (settings && network == QLatin1String("grpc")) {
        if (P::present(*settings, "serviceName")) q.set(QStringLiteral("serviceName"), P::field(*settings, "serviceName"));
    } else if (settings && network == QLatin1String("ws")) {
        if (P::present(*settings, "path")) q.set(QStringLiteral("path"), P::field(*settings, "path"));
        const json &headers = P::field(*settings, "headers");
        if (headers.is_object() && P::present(headers, "Host")) q.set(QStringLiteral("host"), P::field(headers, "Host"));
    }
    P::addEch(tls, q);
    return link(uuid, record, q);
}

QString Trojan::_buildUriXboard(const QString &uuid, const json &record) {
    const QString credential = XboardHelpers::credential(uuid, record);
    const json s = XboardHelpers::settings(record);
    const qint64 mode = P::intOf(P::field(s, "tls")).value_or(1);

    QueryMap q;
    if (mode == 2) {
        const json reality = XboardHelpers::subMap(s, "reality_settings");
        const auto orEmpty = [&](const char *key) {
            const json &v = P::field(reality, key);
            return v.is_null() ? json("") : v;
        };
        q.set(QStringLiteral("security"), "reality");
        q.set(QStringLiteral("pbk"), orEmpty("public_key"));
        q.set(QStringLiteral("sid"), orEmpty("short_id"));
        q.set(QStringLiteral("sni"), orEmpty("server_name"));
    } else {
        const json tlsSettings = XboardHelpers::subMap(s, "tls_settings");
        q.set(QStringLiteral("allowInsecure"), XboardHelpers::on(P::field(tlsSettings, "allow_insecure")) ? "true" : "false");
        const json &serverName = P::field(tlsSettings, "server_name");
        if (!serverName.is_null() && !P::text(serverName).isEmpty()) {
            q.set(QStringLiteral("peer"), serverName);
            q.set(QStringLiteral("sni"), serverName);
        }
    }
    if (const auto fp = XboardHelpers::fingerprint(P::field(s, "utls"))) q.set(QStringLiteral("fp"), P::str(*fp));

    const json &networkValue = P::field(s, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);
    const json ns = XboardHelpers::subMap(s, "network_settings");
    const auto setIfPresent = [&](const char *target, const char *key) {
        if (P::present(ns, key)) q.set(QLatin1String(target), P::field(ns, key));
    };
    if (network == QLatin1String("ws")) {
        q.set(QStringLiteral("type"), "ws");
        setIfPresent("path", "path");
        const json &headers = P::field(ns, "headers");
        if (headers.is_object() && P::present(headers, "Host")) q.set(QStringLiteral("host"), P::field(headers, "Host"));
    } else if (network == QLatin1String("grpc")) {
        q.set(QStringLiteral("type"), "grpc");
        setIfPresent("serviceName", "serviceName");
    } else if (network == QLatin1String("h2")) {
        q.set(QStringLiteral("type"), "http");
        setIfPresent("path", "path");
        if (P::present(ns, "host")) q.set(QStringLiteral("host"), P::str(P::joinHosts(P::field(ns, "host"))));
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        q.set(QStringLiteral("type"), P::str(network));
        setIfPresent("path", "path");
        json host = P::field(ns, "host");
        if (host.is_null()) host = P::field(record, "host");
        q.set(QStringLiteral("host"), host.is_null() ? json("") : host);
        if (network == QLatin1String("xhttp")) {
            q.set(QStringLiteral("mode"), P::present(ns, "mode") ? P::field(ns, "mode") : json("auto"));
            const json &extra = P::field(ns, "extra");
            if (extra.is_object() && !extra.empty()) q.set(QStringLiteral("extra"), extra.dump());
        }
    }
    return link(credential, record, q);
}

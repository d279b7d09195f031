#include "services/singbox/protocols/vless.h"

#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using P = ProtoUtils;

std::optional<NodeRecord> Vless::parseUri(const QString &link) {
    try {
        const auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        const auto &q = parts->query;
        json raw = json::object();
        raw["type"] = P::queryValueOr(q, "type", "tcp");
        for (const char *key : {"security", "sni", "host", "path", "fp", "pbk", "sid", "flow"})
            raw[key] = P::queryValue(q, key);
        const json alpn = P::queryValue(q, "alpn");
        if (alpn.is_null()) {
            raw["alpn"] = nullptr;
        } else {
            json list = json::array();
            for (const QString &item : P::qstr(alpn.get<std::string>()).split(QLatin1Char(',')))
                list.push_back(P::str(item));
            raw["alpn"] = std::move(list);
        }
        raw["serviceName"] = P::queryValue(q, "serviceName");
        const json allow = P::queryValue(q, "allowInsecure");
        raw["allowInsecure"] = P::flag(allow.is_null() ? P::queryValue(q, "insecure") : allow);

        NodeRecord node = P::linkNode("vless", *parts, std::move(raw));
        node["uuid"] = P::str(parts->credential);
        return node;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Vless::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString Vless::_buildUriV2Board(const QString &uuid, const json &record) {
    const qint64 mode = P::intOf(P::field(record, "tls")).value_or(0);
    const json tls = P::tlsSettings(record);
    const auto orDefault = [](const json &v, json fallback) { return v.is_null() ? fallback : v; };

    QueryMap q;
    q.set(QStringLiteral("type"), orDefault(P::field(record, "network"), "tcp"));
    q.set(QStringLiteral("encryption"), "none");
    q.set(QStringLiteral("host"), "");
    q.set(QStringLiteral("path"), "");
    q.set(QStringLiteral("headerType"), "none");
    q.set(QStringLiteral("quicSecurity"), "none");
    q.set(QStringLiteral("serviceName"), "");
    q.set(QStringLiteral("security"), mode == 0 ? "" : (mode == 2 ? "reality" : "tls"));
    q.set(QStringLiteral("flow"), orDefault(P::field(record, "flow"), ""));
    q.set(QStringLiteral("fp"), orDefault(P::field(tls, "fingerprint"), "chrome"));
    q.set(QStringLiteral("insecure"), orDefault(P::field(tls, "allow_insecure"), 0));
    if (mode != 0) {
        q.set(QStringLiteral("sni"), orDefault(P::field(tls, "server_name"), ""));
        if (mode == 2) {
            q.set(QStringLiteral("pbk"), orDefault(P::field(tls, "public_key"), ""));
            q.set(QStringLiteral("sid"), orDefault(P::field(tls, "short_id"), ""));
        }
    }
    P::addEch(tls, q);
    const json &encSettings = P::field(record, "encryption_settings");
    if (P::field(record, "encryption") == "mlkem768x25519plus" && encSettings.is_object()) {
        QString enc = QStringLiteral("mlkem768x25519plus.") +
                      P::text(orDefault(P::field(encSettings, "mode"), "native")) + QLatin1Char('.') +
                      P::text(orDefault(P::field(encSettings, "rtt"), "1rtt"));
        const QString padding = P::text(P::field(encSettings, "client_padding"));
        if (!padding.isEmpty()) enc += QLatin1Char('.') + padding;
        enc += QLatin1Char('.') + P::text(P::field(encSettings, "password"));
        q.set(QStringLiteral("encryption"), P::str(enc));
    }
    P::configureNetworkSettings(record, q);
    return P::buildUriString(uuid, record, q);
}

QString Vless::_buildUriXboard(const QString &uuid, const json &record) {
    const QString credential = XboardHelpers::credential(uuid, record);
    const json s = XboardHelpers::settings(record);
    const json &networkValue = P::field(s, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);

    QString encryption = QStringLiteral("none");
    const json &enc = P::field(s, "encryption");
    if (enc.is_object() && XboardHelpers::on(P::field(enc, "enabled"))) {
        const json &e = P::field(enc, "encryption");
        encryption = e.is_null() ? QStringLiteral("none") : P::text(e);
    }

    QueryMap q;
    q.set(QStringLiteral("mode"), "multi");
    q.set(QStringLiteral("security"), "");
    q.set(QStringLiteral("encryption"), P::str(encryption));
    q.set(QStringLiteral("type"), P::str(network));
    q.set(QStringLiteral("flow"), P::present(s, "flow") ? P::field(s, "flow") : json(""));

    const qint64 mode = P::intOf(P::field(s, "tls")).value_or(0);
    const auto fp = XboardHelpers::fingerprint(P::field(s, "utls"));
    if (mode == 1) {
        const json tlsSettings = XboardHelpers::subMap(s, "tls_settings");
        q.set(QStringLiteral("security"), "tls");
        if (fp) q.set(QStringLiteral("fp"), P::str(*fp));
        if (P::present(tlsSettings, "server_name")) q.set(QStringLiteral("sni"), P::field(tlsSettings, "server_name"));
        if (XboardHelpers::on(P::field(tlsSettings, "allow_insecure"))) q.set(QStringLiteral("allowInsecure"), "1");
    } else if (mode == 2) {
        XboardHelpers::addReality(s, q);
        const json serverName = P::field(XboardHelpers::subMap(s, "reality_settings"), "server_name");
        q.set(QStringLiteral("servername"), serverName.is_null() ? json("") : serverName);
        q.set(QStringLiteral("spx"), "/");
        if (fp) q.set(QStringLiteral("fp"), P::str(*fp));
    }

    const json ns = XboardHelpers::subMap(s, "network_settings");
    const auto hostOrRecord = [&]() -> json {
        if (P::present(ns, "host")) return P::field(ns, "host");
        if (P::present(record, "host")) return P::field(record, "host");
        return "";
    };
    if (network == QLatin1String("ws")) {
        P::addWsPathAndHost(ns, q);
    } else if (network == QLatin1String("grpc")) {
        if (P::present(ns, "serviceName")) q.set(QStringLiteral("serviceName"), P::field(ns, "serviceName"));
    } else if (network == QLatin1String("h2")) {
        q.set(QStringLiteral("type"), "http");
        if (P::present(ns, "path")) q.set(QStringLiteral("path"), P::field(ns, "path"));
        if (P::present(ns, "host")) q.set(QStringLiteral("host"), P::str(P::joinHosts(P::field(ns, "host"))));
    } else if (network == QLatin1String("kcp")) {
        const json &header = P::field(ns, "header");
        q.set(QStringLiteral("headerType"),
              header.is_object() && P::present(header, "type") ? P::field(header, "type") : json("none"));
        if (P::present(ns, "seed")) q.set(QStringLiteral("seed"), P::field(ns, "seed"));
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        if (P::present(ns, "path")) q.set(QStringLiteral("path"), P::field(ns, "path"));
        q.set(QStringLiteral("host"), hostOrRecord());
        if (network == QLatin1String("xhttp")) P::addXhttpExtras(ns, q);
    }

    return P::buildLink("vless", credential, record, q);
}

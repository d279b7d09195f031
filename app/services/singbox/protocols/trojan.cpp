/*
 * Reads Trojan share links into node records, writes such a node as an outbound of the core, and
 * builds links from panel server records. The parser stores the link's credential as the password,
 * which writeOutbound then prefers over the node's uuid. The link builders collect their
 * parameters in a QueryMap, security settings first and transport settings after, and hand it to a
 * shared function that makes the link. The two builders differ in where the panel keeps its
 * settings and in how they treat missing values.
 */
#include "services/singbox/protocols/trojan.h"

#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using P = ProtoUtils;
using namespace std::string_view_literals;

std::optional<NodeRecord> Trojan::parseUri(const QString &link) { return P::parseText(link, &Trojan::parseUriUtf8); }

std::optional<NodeRecord> Trojan::parseUriUtf8(std::string_view link) {
    try {
        auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        auto &q = parts->query;
        // In the map's key order.
        MapMembers raw;
        raw.add("allowInsecure", P::queryIsTrue(q, "allowInsecure"));
        raw.add("host", P::takeQueryValue(q, "host"));
        // The credential stands between "host" and "path" because the members are added in sorted
        // order. A new key has to go in at its sorted place, not at the end.
        raw.add("password", std::move(parts->credential));
        for (const std::string_view key : {"path"sv, "serviceName"sv, "sni"sv}) raw.add(key, P::takeQueryValue(q, key));
        // A link that names no transport is stored as "tcp", so the record has a type either way.
        raw.add("type", P::takeQueryValueOr(q, "type", "tcp"));
        return P::linkNode("trojan", std::move(*parts), raw.take());
    } catch (...) {
        return std::nullopt;
    }
}

bool Trojan::writeOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    // The uuid stands in only when the node has no password of its own. The check for an empty
    // result comes before anything is written, so a skipped node leaves the writer untouched.
    const std::string password = U::present(raw, "password") ? U::text(raw["password"]) : in.uuid;
    if (password.empty()) return U::skip(skipReason, "no password");
    w.beginObject();
    U::writeHead(w, "trojan", in);
    w.key("password").string(password);
    w.key("domain_resolver").string(U::dnsLocal());
    // TLS is written for each node, with no branch for a plain connection. The server's address
    // serves as the TLS name when the node has no sni.
    U::beginTls(w, U::textOr(raw, {"sni"}, in.server), U::isTrue(raw, "allowInsecure"));
    // Closes the object that beginTls opened. The transport has to come after this, or it would
    // land inside the TLS settings instead of beside them.
    w.endObject();
    U::writeTransport(w, raw);
    w.endObject();
    return true;
}

std::optional<QString> Trojan::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString Trojan::_buildUriV2Board(const QString &uuid, const json &record) {
    const json tls = P::tlsSettings(record);
    // The name may stand on the record itself or in its TLS settings. When neither has it, an
    // empty string is used and both parameters below are still written.
    json sni = P::fieldOr(record, "server_name", tls, "server_name");
    if (sni.is_null()) sni = "";
    const json &networkValue = P::field(record, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);

    QueryMap q;
    const json insecure = P::fieldOr(record, "allow_insecure", tls, "allow_insecure");
    // The panel's value goes in with the type it came in, and 0 is used when there is none.
    q.set(QStringLiteral("allowInsecure"), insecure.is_null() ? json(0) : insecure);
    // The same name goes out under two keys; parseUriUtf8 reads only "sni".
    q.set(QStringLiteral("peer"), sni);
    q.set(QStringLiteral("sni"), sni);
    q.set(QStringLiteral("type"), P::str(network));

    const auto settings = P::nestedMap(record, {"network_settings", "networkSettings"});
    // Only grpc and ws add transport parameters here. Another network leaves just its name in
    // "type".
    if (settings && network == QLatin1String("grpc")) {
        if (P::present(*settings, "serviceName")) q.set(QStringLiteral("serviceName"), P::field(*settings, "serviceName"));
    } else if (settings && network == QLatin1String("ws")) {
        P::addWsPathAndHost(*settings, q);
    }
    P::addEch(tls, q);
    return P::buildLink("trojan", uuid, record, q);
}

QString Trojan::_buildUriXboard(const QString &uuid, const json &record) {
    const QString credential = XboardHelpers::credential(uuid, record);
    const json s = XboardHelpers::settings(record);
    // A missing mode counts as 1. Only 2 selects REALITY, so any other number, 0 included, takes
    // the TLS branch.
    const qint64 mode = P::intOf(P::field(s, "tls")).value_or(1);

    QueryMap q;
    if (mode == 2) {
        XboardHelpers::addReality(s, q);
    } else {
        const json tlsSettings = XboardHelpers::subMap(s, "tls_settings");
        // Written as a word in both cases, unlike the V2Board builder, which passes the panel's
        // value on.
        q.set(QStringLiteral("allowInsecure"), XboardHelpers::on(P::field(tlsSettings, "allow_insecure")) ? "true" : "false");
        const json &serverName = P::field(tlsSettings, "server_name");
        // An empty name is left out altogether, so the link has neither "peer" nor "sni".
        if (!serverName.is_null() && !P::text(serverName).isEmpty()) {
            q.set(QStringLiteral("peer"), serverName);
            q.set(QStringLiteral("sni"), serverName);
        }
    }
    if (const auto fp = XboardHelpers::fingerprint(P::field(s, "utls"))) q.set(QStringLiteral("fp"), P::str(*fp));

    const json &networkValue = P::field(s, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);
    const json ns = XboardHelpers::subMap(s, "network_settings");
    // Copies one transport setting under a possibly different name, and leaves the parameter out
    // when the panel has no value.
    const auto setIfPresent = [&](const char *target, const char *key) {
        if (P::present(ns, key)) q.set(QLatin1String(target), P::field(ns, key));
    };
    // "type" is set inside each branch, so a network not handled here, such as the default "tcp",
    // yields a link without it. parseUriUtf8 reads such a link back as "tcp".
    if (network == QLatin1String("ws")) {
        q.set(QStringLiteral("type"), "ws");
        P::addWsPathAndHost(ns, q);
    } else if (network == QLatin1String("grpc")) {
        q.set(QStringLiteral("type"), "grpc");
        setIfPresent("serviceName", "serviceName");
    } else if (network == QLatin1String("h2")) {
        // The panel's "h2" goes by the name "http" in the link.
        q.set(QStringLiteral("type"), "http");
        setIfPresent("path", "path");
        if (P::present(ns, "host")) q.set(QStringLiteral("host"), P::str(P::joinHosts(P::field(ns, "host"))));
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        q.set(QStringLiteral("type"), P::str(network));
        setIfPresent("path", "path");
        // The transport's own host comes first, then the record's. The parameter is written even
        // when both are null, as an empty string.
        json host = P::field(ns, "host");
        if (host.is_null()) host = P::field(record, "host");
        q.set(QStringLiteral("host"), host.is_null() ? json("") : host);
        if (network == QLatin1String("xhttp")) P::addXhttpExtras(ns, q);
    }
    return P::buildLink("trojan", credential, record, q);
}

/*
 * Reads VLESS share links into node records, writes those nodes as outbounds of the core, and
 * builds links from panel server records. The parser keeps the link's security, REALITY and
 * transport parameters under their short link names, and writeOutbound decides from them whether
 * to add TLS and REALITY. The link builders fill a QueryMap with defaults and then set the same
 * keys again where the panel has real values, so the order of the calls matters. A separate
 * fallback writer produces an outbound from the server head and uuid alone.
 */
#include "services/singbox/protocols/vless.h"

#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using P = ProtoUtils;

std::optional<NodeRecord> Vless::parseUri(const QString &link) { return P::parseText(link, &Vless::parseUriUtf8); }

std::optional<NodeRecord> Vless::parseUriUtf8(std::string_view link) {
    try {
        auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        auto &q = parts->query;
        NodeRecord alpn = nullptr;
        // A link without "alpn" keeps null, which differs from an empty parameter: that one gives
        // an array with one empty string.
        if (const std::string *text = q.find("alpn")) {
            alpn = NodeRecord::array();
            std::string_view rest = *text;
            // Splits at commas, so "h2,http/1.1" becomes two entries. The last piece is pushed
            // before the loop ends, and a trailing comma therefore adds an empty entry.
            for (;;) {
                const size_t comma = rest.find(',');
                alpn.push_back(std::string(rest.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                rest = rest.substr(comma + 1);
            }
        }
        // Links spell this flag in two ways, and "insecure" is looked at only when "allowInsecure"
        // is null. The value is fetched here, ahead of the sorted additions below.
        const NodeRecord allow = P::takeQueryValue(q, "allowInsecure");
        // In the map's key order.
        MapMembers raw;
        raw.add("allowInsecure", P::flag(allow.is_null() ? P::takeQueryValue(q, "insecure") : allow));
        raw.add("alpn", std::move(alpn));
        // These names are sorted and fall between "alpn" and "type", which keeps the whole map in
        // order. A new parameter must be put in at its sorted place.
        for (const char *key : {"flow", "fp", "host", "path", "pbk", "security", "serviceName", "sid", "sni"})
            raw.add(key, P::takeQueryValue(q, key));
        raw.add("type", P::takeQueryValueOr(q, "type", "tcp"));

        // Taken out in its own statement because the arguments of a call have no fixed order of
        // evaluation. Within the call below, the credential might be read after parts had already
        // been handed over.
        std::string uuid = std::move(parts->credential);
        return P::linkNode("vless", std::move(*parts), raw.take(), std::move(uuid));
    } catch (...) {
        return std::nullopt;
    }
}

bool Vless::writeOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    if (in.uuid.empty()) return U::skip(skipReason, "no uuid");
    // Nodes may name their security under any of these keys. REALITY also counts as TLS, and a
    // true "tls" flag turns TLS on even when the text is something else, such as "1".
    const std::string security = U::textOr(raw, {"security", "tls", "security_type"});
    const bool reality = security == "reality";
    const bool tls = security == "tls" || reality || U::isTrue(raw, "tls");
    if (tls && reality) {
        // Incomplete REALITY settings skip the node here, before the writer has opened an object,
        // so that no broken JSON is left behind.
        std::string problem = U::realityProblem(raw);
        if (!problem.empty()) return U::skip(skipReason, std::move(problem));
    }
    w.beginObject();
    U::writeHead(w, "vless", in);
    w.key("uuid").string(in.uuid);
    w.key("domain_resolver").string(U::dnsLocal());
    w.key("packet_encoding").string("xudp");
    // An empty flow is left out instead of being written as an empty string.
    if (const std::string flow = U::textOr(raw, {"flow"}); !flow.empty()) w.key("flow").string(flow);
    if (tls) {
        // Either spelling of the flag turns certificate checks off. Without an sni the server's
        // address is used as the TLS name.
        U::beginTls(w, U::present(raw, "sni") ? U::text(raw["sni"]) : in.server,
                    U::isTrue(raw, "allowInsecure") || U::isTrue(raw, "skip-cert-verify"));
        U::writeUtls(w, raw, reality);
        // Goes before endObject because the REALITY settings belong inside the TLS object, while
        // the transport further down stands beside it.
        if (reality) U::writeReality(w, raw);
        w.endObject();
    }
    U::writeTransport(w, raw);
    w.endObject();
    return true;
}

// Leaves out flow, TLS, REALITY and transport, so none of the node's raw settings are checked
// here. The uuid is the only thing it can refuse a node for.
bool Vless::writeFallbackOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    if (in.uuid.empty()) return U::skip(skipReason, "no uuid");
    w.beginObject();
    U::writeHead(w, "vless", in);
    w.key("uuid").string(in.uuid);
    w.key("domain_resolver").string(U::dnsLocal());
    w.endObject();
    return true;
}

std::optional<QString> Vless::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString Vless::_buildUriV2Board(const QString &uuid, const json &record) {
    const qint64 mode = P::intOf(P::field(record, "tls")).value_or(0);
    const json tls = P::tlsSettings(record);
    // Replaces only null; an empty string or a 0 from the panel is kept.
    const auto orDefault = [](const json &v, json fallback) { return v.is_null() ? fallback : v; };

    QueryMap q;
    // These keys go into each link, with neutral values where the panel gives none. "encryption"
    // starts as "none" and is set again below when the record has usable encryption settings.
    q.set(QStringLiteral("type"), orDefault(P::field(record, "network"), "tcp"));
    q.set(QStringLiteral("encryption"), "none");
    q.set(QStringLiteral("host"), "");
    q.set(QStringLiteral("path"), "");
    q.set(QStringLiteral("headerType"), "none");
    q.set(QStringLiteral("quicSecurity"), "none");
    q.set(QStringLiteral("serviceName"), "");
    // 0 or a missing mode means no security and 2 means REALITY. Any other number is treated as
    // TLS, so 1 and 3 both give "tls".
    q.set(QStringLiteral("security"), mode == 0 ? "" : (mode == 2 ? "reality" : "tls"));
    q.set(QStringLiteral("flow"), orDefault(P::field(record, "flow"), ""));
    q.set(QStringLiteral("fp"), orDefault(P::field(tls, "fingerprint"), "chrome"));
    q.set(QStringLiteral("insecure"), orDefault(P::field(tls, "allow_insecure"), 0));
    // The server name is written for TLS and REALITY alike, the public key and short id for
    // REALITY only. Missing values become empty strings, so the keys themselves are still there.
    if (mode != 0) {
        q.set(QStringLiteral("sni"), orDefault(P::field(tls, "server_name"), ""));
        if (mode == 2) {
            q.set(QStringLiteral("pbk"), orDefault(P::field(tls, "public_key"), ""));
            q.set(QStringLiteral("sid"), orDefault(P::field(tls, "short_id"), ""));
        }
    }
    P::addEch(tls, q);
    const json &encSettings = P::field(record, "encryption_settings");
    // Needs both the exact method name and an object of settings; otherwise "encryption" stays
    // "none".
    if (P::field(record, "encryption") == "mlkem768x25519plus" && encSettings.is_object()) {
        // Joins the parts with dots in the order method, mode, rtt, padding, password. With mode
        // and padding missing, rtt "0rtt" and password "K" the result is
        // "mlkem768x25519plus.native.0rtt.K". An empty padding is dropped together with its dot,
        // so no empty part appears in the middle.
        QString enc = QStringLiteral("mlkem768x25519plus.") +
                      P::text(orDefault(P::field(encSettings, "mode"), "native")) + QLatin1Char('.') +
                      P::text(orDefault(P::field(encSettings, "rtt"), "1rtt"));
        const QString padding = P::text(P::field(encSettings, "client_padding"));
        if (!padding.isEmpty()) enc += QLatin1Char('.') + padding;
        enc += QLatin1Char('.') + P::text(P::field(encSettings, "password"));
        q.set(QStringLiteral("encryption"), P::str(enc));
    }
    // Has to run after the defaults for host, path and serviceName, or those would overwrite what
    // it sets.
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
    // The panel's switch must be on as well: a stored encryption value is ignored while "enabled"
    // is off.
    if (enc.is_object() && XboardHelpers::on(P::field(enc, "enabled"))) {
        const json &e = P::field(enc, "encryption");
        encryption = e.is_null() ? QStringLiteral("none") : P::text(e);
    }

    QueryMap q;
    q.set(QStringLiteral("mode"), "multi");
    // Stays empty unless a mode below sets it, so a missing mode, 0 or an unknown number yields a
    // link without security.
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
        // Written only when the flag is on. When it is off the parameter is missing from the link,
        // and the parser then stores what it makes of a null value.
        if (XboardHelpers::on(P::field(tlsSettings, "allow_insecure"))) q.set(QStringLiteral("allowInsecure"), "1");
    } else if (mode == 2) {
        XboardHelpers::addReality(s, q);
        // REALITY settings have their own object in the panel's data, separate from "tls_settings"
        // used by mode 1.
        const json serverName = P::field(XboardHelpers::subMap(s, "reality_settings"), "server_name");
        q.set(QStringLiteral("servername"), serverName.is_null() ? json("") : serverName);
        q.set(QStringLiteral("spx"), "/");
        if (fp) q.set(QStringLiteral("fp"), P::str(*fp));
    }

    const json ns = XboardHelpers::subMap(s, "network_settings");
    // Picks the transport's host, then the record's, then an empty string, so its caller can set
    // "host" without a check.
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
        // Replaces the "h2" that was stored as the type above; in the link this transport is
        // called "http".
        q.set(QStringLiteral("type"), "http");
        if (P::present(ns, "path")) q.set(QStringLiteral("path"), P::field(ns, "path"));
        if (P::present(ns, "host")) q.set(QStringLiteral("host"), P::str(P::joinHosts(P::field(ns, "host"))));
    } else if (network == QLatin1String("kcp")) {
        // The header may be missing or not an object, so its kind is checked before the type is
        // read. "none" covers each of those cases.
        const json &header = P::field(ns, "header");
        q.set(QStringLiteral("headerType"),
              header.is_object() && P::present(header, "type") ? P::field(header, "type") : json("none"));
        if (P::present(ns, "seed")) q.set(QStringLiteral("seed"), P::field(ns, "seed"));
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        if (P::present(ns, "path")) q.set(QStringLiteral("path"), P::field(ns, "path"));
        // Unlike the path, the host is written for these two networks even when it is empty.
        q.set(QStringLiteral("host"), hostOrRecord());
        if (network == QLatin1String("xhttp")) P::addXhttpExtras(ns, q);
    }

    return P::buildLink("vless", credential, record, q);
}

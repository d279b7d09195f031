/*
 * Converts AnyTLS nodes three ways: a share link into a node record, a record's raw fields into
 * the core's outbound, and a panel server record into a share link. The parser stores the raw keys
 * that writeOutbound reads back, such as "password", "security", "pbk" and "sid", so both must use
 * the same names. buildUri picks one of two link layouts by the panel's backend.
 */
#include "services/singbox/protocols/anytls.h"

#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using P = ProtoUtils;
using namespace std::string_view_literals;

std::optional<NodeRecord> AnyTls::parseUri(const QString &link) { return P::parseText(link, &AnyTls::parseUriUtf8); }

std::optional<NodeRecord> AnyTls::parseUriUtf8(std::string_view link) {
    try {
        auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        auto &q = parts->query;
        // In the map's key order.
        MapMembers raw;
        // The keys are added in two loops with "insecure" and "password" between them to keep the
        // sequence sorted; a new key has to go in at its sorted place.
        for (const std::string_view key : {"fp"sv, "host"sv}) raw.add(key, P::takeQueryValue(q, key));
        raw.add("insecure", P::queryIsTrue(q, "insecure"));
        raw.add("password", std::move(parts->credential));
        for (const std::string_view key : {"path"sv, "pbk"sv, "security"sv, "serviceName"sv, "sid"sv, "sni"sv})
            raw.add(key, P::takeQueryValue(q, key));
        raw.add("type", P::takeQueryValueOr(q, "type", "tcp"));
        return P::linkNode("anytls", std::move(*parts), raw.take());
    } catch (...) {
        // Whatever is thrown while reading ends as "no node", so a malformed link cannot throw
        // into the caller.
        return std::nullopt;
    }
}

bool AnyTls::writeOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    const std::string password = U::textOr(raw, {"password"});
    // Both refusals, this one and the REALITY one, come before beginObject, so a skipped node
    // leaves no half-written object in the output.
    if (password.empty()) return U::skip(skipReason, "no password");
    const bool reality = U::textOr(raw, {"security"}) == "reality";
    if (reality) {
        std::string problem = U::realityProblem(raw);
        if (!problem.empty()) return U::skip(skipReason, std::move(problem));
    }
    w.beginObject();
    U::writeHead(w, "anytls", in);
    w.key("password").string(password);
    w.key("domain_resolver").string(U::dnsLocal());
    // beginTls leaves the "tls" object open: the ALPN list, uTLS and REALITY members go into it,
    // and the first of the two closing endObject calls ends it. The server address stands in for a
    // missing or null "sni", but not for an empty one.
    U::beginTls(w, U::textOr(raw, {"sni"}, in.server), U::isTrue(raw, "insecure"));
    w.key("alpn").beginArray();
    w.string("h2");
    w.string("http/1.1");
    w.endArray();
    U::writeUtls(w, raw, reality);
    if (reality) U::writeReality(w, raw);
    w.endObject();
    // The core's AnyTLS outbound has no transport layer: none is written.
    w.endObject();
    return true;
}

std::optional<QString> AnyTls::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString AnyTls::_buildUriV2Board(const QString &uuid, const json &record) {
    const json tls = P::tlsSettings(record);
    QueryMap q;
    const json &network = P::field(record, "network");
    q.set(QStringLiteral("type"), network.is_null() ? json("tcp") : network);
    const json insecure = P::fieldOr(record, "insecure", tls, "allow_insecure");
    q.set(QStringLiteral("insecure"), insecure.is_null() ? json(0) : insecure);
    const json &fp = P::field(tls, "fingerprint");
    q.set(QStringLiteral("fp"), fp.is_null() ? json("chrome") : fp);

    const json sni = P::fieldOr(record, "server_name", tls, "server_name");
    if (!sni.is_null()) q.set(QStringLiteral("sni"), sni);

    const json &mode = P::field(record, "tls");
    // Only a JSON number equal to 2 selects REALITY; the text "2" does not.
    if (mode.is_number() && mode.get<double>() == 2.0) {
        q.set(QStringLiteral("security"), "reality");
        const json &pbk = P::field(tls, "public_key");
        const json &sid = P::field(tls, "short_id");
        // A null key or short id is set as empty text, not passed on as null.
        q.set(QStringLiteral("pbk"), pbk.is_null() ? json("") : pbk);
        q.set(QStringLiteral("sid"), sid.is_null() ? json("") : sid);
    }
    if (P::present(record, "network") && P::present(record, "network_settings")) P::configureNetworkSettings(record, q);

    return P::buildLink("anytls", uuid, record, q, "/?");
}

QString AnyTls::_buildUriXboard(const QString &uuid, const json &record) {
    const QString credential = XboardHelpers::credential(uuid, record);
    const json s = XboardHelpers::settings(record);
    const json tls = XboardHelpers::subMap(s, "tls");
    QueryMap q;
    // The query set here holds only the server name and the insecure flag; unlike the V2Board
    // layout it sets no network type, fingerprint or REALITY keys.
    q.set(QStringLiteral("sni"), P::field(tls, "server_name"));
    q.set(QStringLiteral("insecure"), XboardHelpers::on(P::field(tls, "allow_insecure")) ? 1 : 0);
    return P::buildLink("anytls", credential, record, q);
}

/*
 * Reads Hysteria 2 links into node records, writes the core's outbound from them and builds links
 * from panel records. Port hopping runs through all three: the parser keeps the port list as
 * "mport", serverPortRanges turns it into the core's notation, and writeOutbound and hopsPorts
 * both go by whether that result is empty. For panel records, the V2Board link is put together by
 * hand because its port may have to be cut out of a list, while the XBoard link goes through the
 * shared builder.
 */
#include "services/singbox/protocols/hysteria2.h"

#include "services/singbox/protocols/xboard_helpers.h"
#include "services/singbox/utf8_text.h"

#include <QStringList>

using nlohmann::json;
using P = ProtoUtils;

namespace {

// The port text of a record: a list of ports and ranges is joined with ",".
QString portText(const json &port) { return P::joinHosts(port); }

} // namespace

std::optional<NodeRecord> Hysteria2::parseUri(const QString &link) { return P::parseText(link, &Hysteria2::parseUriUtf8); }

std::optional<NodeRecord> Hysteria2::parseUriUtf8(std::string_view link) {
    try {
        auto parts = P::readLink(link, 443);
        if (!parts) return std::nullopt;
        auto &q = parts->query;
        // Gives empty text both for a missing parameter and for one of blanks only, so the callers
        // below leave the key out of the record in either case.
        const auto trimmedValue = [&](const char *key) {
            const std::optional<std::string_view> value = q.find(key);
            return value ? std::string(utf8::trimmed(*value)) : std::string();
        };
        // In the map's key order.
        MapMembers raw;
        raw.add("insecure", P::queryIsTrue(q, "insecure"));
        if (std::string mport = trimmedValue("mport"); !mport.empty()) raw.add("mport", std::move(mport));
        // Unlike "mport" and "sni", this value is stored untrimmed; only a missing or empty one is
        // left out.
        if (std::optional<std::string> obfs = q.take("obfs"); obfs && !obfs->empty()) raw.add("obfs", std::move(*obfs));
        raw.add("obfs_password", P::takeQueryValue(q, "obfs-password"));
        raw.add("password", std::move(parts->credential));
        if (std::string sni = trimmedValue("sni"); !sni.empty()) raw.add("sni", std::move(sni));

        return P::linkNode("hysteria2", std::move(*parts), raw.take());
    } catch (...) {
        return std::nullopt;
    }
}

// Goes through the text item by item and drops what it cannot read without failing the rest:
// "20000-30000, 443, x" gives "20000:30000" and "443:443".
QStringList Hysteria2::serverPortRanges(const OutboundJson &value) {
    QStringList ranges;
    const std::string text = OutboundUtils::text(value);
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = utf8::trimmed(rest.substr(0, comma));
        // Without a further comma the rest becomes empty, which ends the loop. Doubled or trailing
        // commas give empty items, skipped below.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        // "first-last" or "first:last"; a single port is its own range.
        const auto first = P::parseInt(item.substr(0, item.find_first_of("-:")));
        // An item with no separator is used whole for both bounds, which is how "443" becomes
        // "443:443".
        const size_t lastSeparator = item.find_last_of("-:");
        const auto last = P::parseInt(lastSeparator == std::string_view::npos ? item : item.substr(lastSeparator + 1));
        if (!first || !last) continue;
        // The core reads each bound as a 16-bit port; a range beyond that would make it
        // refuse the whole document.
        if (*first < 0 || *first > 65535 || *last < 0 || *last > 65535) continue;
        ranges << QString::number(*first) + QLatin1Char(':') + QString::number(*last);
    }
    return ranges;
}

bool Hysteria2::hopsPorts(const OutboundJson &raw) {
    // The text must yield at least one usable range. With "mport" set to "70000" nothing is left,
    // so this is false and the outbound keeps its single port; the answer has to stay in step with
    // the test in writeOutbound.
    return OutboundUtils::present(raw, "mport") && !serverPortRanges(raw["mport"]).isEmpty();
}

bool Hysteria2::writeOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    // The first non-null of the two keys wins, and the node's uuid serves only when both are
    // missing. An empty "password" therefore hides "auth" and the uuid, and the node is skipped.
    const OutboundJson *secret = U::firstPresent(raw, {"password", "auth"});
    const std::string password = secret ? U::text(*secret) : in.uuid;
    if (password.empty()) return U::skip(skipReason, "no password");
    const QStringList ranges = U::present(raw, "mport") ? serverPortRanges(raw["mport"]) : QStringList();
    const std::string sni(utf8::trimmed(U::textOr(raw, {"sni"})));
    w.beginObject();
    // The outbound gets either "server_port" or "server_ports", never both: the head leaves the
    // single port out as soon as one range is usable.
    U::writeHead(w, "hysteria2", in, ranges.isEmpty());
    if (!ranges.isEmpty()) {
        w.key("server_ports").beginArray();
        for (const QString &range : ranges) w.string(range.toStdString());
        w.endArray();
    }
    w.key("password").string(password);
    w.key("domain_resolver").string(U::dnsLocal());
    if (const std::string obfs = U::textOr(raw, {"obfs"}); !obfs.empty()) {
        w.key("obfs").beginObject();
        w.key("type").string(obfs);
        w.key("password").string(U::textOr(raw, {"obfs_password", "obfs-password"}));
        w.endObject();
    }
    w.key("tls").beginObject();
    w.key("enabled").boolean(true);
    // No server address is put in for a missing name here; the key is simply left out.
    if (!sni.empty()) w.key("server_name").string(sni);
    // Either spelling turns verification off, but only as a JSON true; a number 1 or the text
    // "true" does not count.
    w.key("insecure").boolean(U::isTrue(raw, "insecure") || U::isTrue(raw, "skip-cert-verify"));
    w.endObject();
    w.endObject();
    return true;
}

std::optional<QString> Hysteria2::buildUri(const QString &uuid, const json &record) {
    if (P::isXboardBackend()) return _buildUriXboard(uuid, record);
    return _buildUriV2Board(uuid, record);
}

std::optional<QString> Hysteria2::_buildUriV2Board(const QString &uuid, const json &record) {
    // The protocol table sends panel type "hysteria" here too, so the version decides whether this
    // class can write a link for the server.
    if (P::text(P::field(record, "type")).toLower() == QLatin1String("hysteria")) {
        const auto version = P::parseInt(P::text(P::field(record, "version")));
        if (!version || *version == 1) return std::nullopt;
    }
    const json tls = P::tlsSettings(record);
    const QString ports = portText(P::field(record, "port"));
    // For "20000-30000,443" there are two items, so the node hops; the link's own port becomes
    // 20000, the start of the first range, and the full text goes into "mport" below. A plain
    // "443" stays as it is and adds no "mport".
    const QStringList items = ports.split(QLatin1Char(','));
    QString port = items.first();
    const bool hopping = items.size() > 1 || port.contains(QLatin1Char('-'));
    if (port.contains(QLatin1Char('-'))) port = port.left(port.indexOf(QLatin1Char('-')));

    const json insecure = P::fieldOr(record, "insecure", tls, "allow_insecure");
    // Accepts a JSON true or a value whose text is "1"; anything else, null included, writes 0.
    const bool insecureOn = (insecure.is_boolean() && insecure.get<bool>()) || P::text(insecure) == QLatin1String("1");
    const json sni = P::fieldOr(record, "server_name", tls, "server_name");

    QString link = QStringLiteral("hysteria2://") + P::componentEncode(uuid) + QLatin1Char('@') +
                   P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + port +
                   QStringLiteral("/?insecure=") + (insecureOn ? QLatin1Char('1') : QLatin1Char('0')) +
                   QStringLiteral("&sni=") + P::queryEncode(P::text(sni));
    const json &obfs = P::field(record, "obfs");
    // Type and password go into the link together or not at all.
    if (!obfs.is_null() && !P::text(obfs).isEmpty() && P::present(record, "obfs_password")) {
        link += QStringLiteral("&obfs=") + P::queryEncode(P::text(obfs)) + QStringLiteral("&obfs-password=") +
                P::componentEncode(P::text(P::field(record, "obfs_password")));
    }
    if (hopping) {
        // A port list of the record's own takes precedence over the text of "port", but only for a
        // node already found to be hopping.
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
    // Here the hopping list has its own field, so "port" need not be taken apart as in the V2Board
    // layout.
    const json &ports = P::field(record, "ports");
    if (!ports.is_null() && !P::text(ports).isEmpty()) q.set(QStringLiteral("mport"), ports);
    return P::buildLink("hysteria2", credential, record, q);
}

/*
 * Moves Shadowsocks nodes between share link text, node records and outbound objects in the core's
 * JSON configuration. Reading runs from the link through parseUriUtf8 to a record holding method,
 * password, plugin and plugin_opts, and writeOutbound looks up those same names. Writing runs from
 * a panel server record to a link, with one builder for each panel family and shared helpers for
 * the part before the query. The functions keep no state between calls, and input they reject
 * gives an empty result or a skip reason.
 */
#include "services/singbox/protocols/shadowsocks.h"

#include "services/singbox/protocols/xboard_helpers.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>

using nlohmann::json;
using P = ProtoUtils;

std::optional<NodeRecord> Shadowsocks::parseUri(const QString &link) {
    return P::parseText(link, &Shadowsocks::parseUriUtf8);
}

std::optional<NodeRecord> Shadowsocks::parseUriUtf8(std::string_view link) {
    try {
        constexpr auto npos = std::string_view::npos;
        const std::string_view rest = link.substr(std::min<size_t>(5, link.size()));
        // The fragment is cut before the query is looked for, so a "?" in the node name can't
        // start a query. When a mark is missing, find gives npos and substr runs to the end.
        const std::string_view body = rest.substr(0, rest.find('#'));
        const size_t question = body.find('?');
        const std::string_view head = body.substr(0, question);

        // Declared outside the branch because userInfo and address become views into it in the
        // Base64 case. It must outlive them and stay unchanged once they are taken.
        std::string decodedHead;
        std::string_view userInfo;
        std::string_view address;
        if (head.find('@') != npos) {
            // The last "@" is the separator, so one inside the password survives: "m:p@q@h:1"
            // gives "m:p@q" and "h:1".
            const size_t at = head.rfind('@');
            userInfo = head.substr(0, at);
            address = head.substr(at + 1);
        } else {
            // Without an "@" the whole head must be Base64: "YWVzLTEyOC1nY206cHdAaDox" decodes to
            // "aes-128-gcm:pw@h:1" and is then split like a plain one.
            auto decoded = P::decodeBase64FlexUtf8(head);
            if (!decoded || decoded->find('@') == std::string::npos) return std::nullopt;
            decodedHead = std::move(*decoded);
            const size_t at = decodedHead.rfind('@');
            userInfo = std::string_view(decodedHead).substr(0, at);
            address = std::string_view(decodedHead).substr(at + 1);
        }

        // A visible ":" means the method and password are written out; otherwise they are Base64,
        // as "YWVzLTEyOC1nY206cHc" for "aes-128-gcm:pw". A failed decode becomes an empty string,
        // which has no ":" and so rejects the link below.
        const std::string credentials = userInfo.find(':') != npos
                                            ? P::decodeUserInfoUtf8(userInfo)
                                            : P::decodeBase64FlexUtf8(userInfo).value_or(std::string());
        const size_t colon = credentials.find(':');
        if (colon == std::string::npos) return std::nullopt;
        std::string method = credentials.substr(0, colon);
        std::string password = credentials.substr(colon + 1);  // a password may hold ":"

        // Cuts off a path first, since links may have "/" between the port and the query, as those
        // from _buildUriXboard do.
        auto hostPort = P::parseHostPort(address.substr(0, address.find('/')));
        if (!hostPort || hostPort->first.empty()) return std::nullopt;

        const auto query = P::parseQuery(question != npos ? body.substr(question + 1) : std::string_view());
        if (!query) return std::nullopt;
        NodeRecord plugin = nullptr;
        NodeRecord pluginOpts = nullptr;
        // The first ";" ends the plugin name and the rest stays one string:
        // "obfs-local;obfs=http;obfs-host=x" gives "obfs-local" and "obfs=http;obfs-host=x". With
        // no ";" the options stay null.
        if (const std::optional<std::string_view> value = query->find("plugin")) {
            const size_t semicolon = value->find(';');
            plugin = std::string(value->substr(0, semicolon));
            if (semicolon != std::string_view::npos) pluginOpts = std::string(value->substr(semicolon + 1));
        }

        std::string name;
        const size_t lastHash = link.rfind('#');
        if (lastHash != npos) {
            // A name that can't be decoded rejects the whole link, while a link with no "#" gets
            // an empty name.
            auto decodedName = P::percentDecode(link.substr(lastHash + 1), false);
            if (!decodedName) return std::nullopt;
            name = std::move(*decodedName);
        }

        // All four members are added even when the plugin values are null, and they go in sorted
        // by key.
        MapMembers raw(4);
        raw.add("method", std::move(method)).add("password", std::move(password));
        raw.add("plugin", std::move(plugin)).add("plugin_opts", std::move(pluginOpts));

        const int port = hostPort->second != 0 ? hostPort->second : 8388;
        return P::node("shadowsocks", std::move(name), std::move(hostPort->first), port, raw.take());
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The methods the core's Shadowsocks outbound takes; any other makes it refuse the whole
// configuration.
bool coreMethod(std::string_view method) {
    static constexpr std::string_view methods[] = {
        "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305", "none",
        "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
        "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5",
        "chacha20-ietf", "xchacha20"};
    // The comparison is exact and case-sensitive, so "AES-256-GCM" is not found.
    return std::find(std::begin(methods), std::end(methods), method) != std::end(methods);
}

} // namespace

bool Shadowsocks::writeOutbound(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    // The method may be stored under either key. The default matches the one cipherOf uses when
    // building links.
    const std::string method = U::textOr(raw, {"method", "cipher"}, "aes-256-gcm");
    if (!coreMethod(method)) return U::skip(skipReason, "method " + method + " not supported");
    const std::string password = U::textOr(raw, {"password"});
    // Every method but "none" needs a password.
    if (password.empty() && method != "none") return U::skip(skipReason, "no password");
    // Both refusals come before this point, so a skipped node leaves no half-written object in the
    // writer.
    w.beginObject();
    U::writeHead(w, "shadowsocks", in);
    w.key("method").string(method);
    w.key("password").string(password);
    w.key("domain_resolver").string(U::dnsLocal());
    if (U::present(raw, "plugin")) w.key("plugin").string(U::text(raw["plugin"]));
    if (U::present(raw, "plugin_opts")) w.key("plugin_opts").string(U::text(raw["plugin_opts"]));
    w.endObject();
    return true;
}

std::optional<QString> Shadowsocks::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

// An empty uuid gives an empty password, and ciphers outside the 2022 family use the uuid as it
// is. For the others the result is "serverKey:userKey", each half the Base64 of n characters. With
// 2022-blake3-aes-128-gcm, n is 16, so each half is 24 characters long; the other 2022 ciphers
// take 32.
QString Shadowsocks::derivePassword(const QString &cipher, const QString &uuid, const json &createdAt) {
    if (uuid.isEmpty()) return {};
    if (!cipher.contains(QLatin1String("2022-blake3"))) return uuid;
    const int n = cipher == QLatin1String("2022-blake3-aes-128-gcm") ? 16 : 32;
    // The key material is the text of the hex digits, not the 16 raw digest bytes. MD5 gives 32
    // digits, enough for the larger n, and a different creation time gives a different server key.
    const QByteArray digest =
        QCryptographicHash::hash(P::text(createdAt).toUtf8(), QCryptographicHash::Md5).toHex();
    const QString serverKey = QString::fromLatin1(digest.left(n).toBase64());
    const QString userKey = QString::fromLatin1(uuid.left(n).toUtf8().toBase64());
    return serverKey + QLatin1Char(':') + userKey;
}

namespace {

// Builds the link up to and including the port, so callers can append a query or the "#name"
// directly. The credentials are Base64 without a visible ":", which sends parseUriUtf8 down its
// decoding branch. A 2022 password holds a ":" of its own and still reads back whole, because the
// parser splits at the first one, after the cipher.
QString head(const QString &cipher, const QString &password, const json &record) {
    return QStringLiteral("ss://") + P::base64UrlNoPad(cipher + QLatin1Char(':') + password) + QLatin1Char('@') +
           P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + P::text(P::field(record, "port"));
}

QString cipherOf(const json &map) {
    const json &cipher = P::field(map, "cipher");
    // Only a null cipher gets the default; an empty string is passed on as it is.
    return cipher.is_null() ? QStringLiteral("aes-256-gcm") : P::text(cipher);
}

} // namespace

QString Shadowsocks::_buildUriV2Board(const QString &uuid, const json &record) {
    // The same cipher must feed both derivePassword and head, since it decides the password's
    // form.
    const QString cipher = cipherOf(record);
    QString link = head(cipher, derivePassword(cipher, uuid, P::field(record, "created_at")), record);
    if (P::text(P::field(record, "obfs")) == QLatin1String("http")) {
        // The stock panel nests the host and path in "obfs_settings"; some forks send
        // them flat as "obfs-host" and "obfs-path".
        const json settings = P::nestedMap(record, {"obfs_settings"}).value_or(json::object());
        // The nested value wins, and an empty one falls back to the flat field on the record.
        const auto obfsValue = [&](const char *nested, const char *flat) {
            const QString value = P::text(P::field(settings, nested));
            return value.isEmpty() ? P::text(P::field(record, flat)) : value;
        };
        link += QStringLiteral("?plugin=obfs-local;obfs=http;obfs-host=") + P::queryEncode(obfsValue("host", "obfs-host")) +
                QStringLiteral(";path=") + P::queryEncode(obfsValue("path", "obfs-path"));
    } else if (P::text(P::field(record, "network")) == QLatin1String("http")) {
        const json settings = P::nestedMap(record, {"network_settings", "networkSettings"}).value_or(json::object());
        const QString host = P::text(P::field(settings, "Host"));
        // Without a host no plugin is written at all. The path becomes "/" only when it is null,
        // not when it is an empty string.
        if (!host.isEmpty()) {
            const json &path = P::field(settings, "path");
            link += QStringLiteral("?plugin=obfs-local;obfs=tls;obfs-host=") + P::queryEncode(host) +
                    QStringLiteral(";path=") + P::queryEncode(path.is_null() ? QStringLiteral("/") : P::text(path));
        }
    }
    return link + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

QString Shadowsocks::_buildUriXboard(const QString &uuid, const json &record) {
    const json s = XboardHelpers::settings(record);
    QString link = head(cipherOf(s), XboardHelpers::credential(uuid, record), record);
    const QString plugin = P::text(P::field(s, "plugin"));
    const QString options = P::text(P::field(s, "plugin_opts"));
    // Both values are needed; with either one empty the link carries no plugin.
    if (!plugin.isEmpty() && !options.isEmpty())
        link += QStringLiteral("/?plugin=") + P::queryEncode(plugin) + QLatin1Char(';') + P::queryEncode(options);
    return link + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

#include "services/singbox/singbox_config_builder.h"

#include "models/routing_rule.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "services/app_logger.h"

#include <QRegularExpression>

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
namespace tags = singbox_tags;
using platform::jsonTextForm;
using platform::parseIntText;

// Public endpoints of the document.
constexpr const char *kNtpServer = "time.apple.com";
constexpr const char *kDelayTestUrl = "http://www.gstatic.com/generate_204";
constexpr const char *kDohTencent = "1.12.12.12";       // operator A, DNS-over-HTTPS
constexpr const char *kDohAli = "223.5.5.5";            // operator B, DNS-over-HTTPS and plain DNS
constexpr const char *kDoh360 = "doh.360.cn";
constexpr const char *kDohOne = "one.one.one.one";
constexpr const char *kUdpTencent = "119.29.29.29";     // operator A, plain DNS
constexpr const char *kDotTencent = "dot.pub";
constexpr const char *kDotAli = "dns.alidns.com";

std::string s(const QString &text) { return text.toStdString(); }

bool present(const Json &map, const char *key) {
    if (!map.is_object()) return false;
    auto it = map.find(key);
    return it != map.end() && !it->is_null();
}

// The value of the first present key, or nullptr.
const Json *firstPresent(const Json &map, std::initializer_list<const char *> keys) {
    if (!map.is_object()) return nullptr;
    for (const char *key : keys) {
        auto it = map.find(key);
        if (it != map.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

QString textOr(const Json &map, std::initializer_list<const char *> keys, const QString &fallback = {}) {
    const Json *value = firstPresent(map, keys);
    return value ? jsonTextForm(*value) : fallback;
}

bool isTrue(const Json &map, const char *key) {
    if (!map.is_object()) return false;
    auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

qint64 nodePort(const Json &node, const Json &raw) {
    const Json *value = firstPresent(node, {"port"});
    if (!value) value = firstPresent(raw, {"port"});
    if (!value) return 443;
    if (value->is_number_integer()) return value->get<qint64>();
    return parseIntText(jsonTextForm(*value)).value_or(443);
}

// Base64 (standard or URL-safe, padding optional) decoded length, or -1 when invalid.
int base64Length(const QString &text) {
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                             QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        const auto standard = QByteArray::fromBase64Encoding(
            text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        return standard ? int(standard.decoded.size()) : -1;
    }
    return int(result.decoded.size());
}

bool isHex(const QString &text) {
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

// An outbound's "tls" block: enabled, with its server name and certificate check.
Json tlsBlock(const QString &serverName, bool insecure) {
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = s(serverName);
    tls["insecure"] = insecure;
    return tls;
}

// The uTLS member: on with the record's fingerprint when it names one. REALITY needs
// uTLS, so it is always on there ("chrome" when the record names none).
Json utlsFrom(const Json &raw, bool reality) {
    const bool hasFp = present(raw, "fp");
    const QString fp = hasFp ? jsonTextForm(raw["fp"]) : QString();
    Json utls = Json::object();
    if (reality) {
        utls["enabled"] = true;
        utls["fingerprint"] = fp.isEmpty() ? std::string("chrome") : s(fp);
    } else {
        utls["enabled"] = hasFp && !fp.isEmpty();
        utls["fingerprint"] = hasFp ? s(fp) : std::string("chrome");
    }
    return utls;
}

Json realityFrom(const Json &raw) {
    Json reality = Json::object();
    reality["enabled"] = true;
    reality["public_key"] = s(textOr(raw, {"pbk"}));
    reality["short_id"] = s(textOr(raw, {"sid"}));
    return reality;
}

// Why the core would refuse this REALITY key material, or empty when it is usable.
QString realityProblem(const Json &raw) {
    const QString key = textOr(raw, {"pbk"});
    if (key.isEmpty()) return QStringLiteral("REALITY public key missing");
    if (base64Length(key) != 32) return QStringLiteral("REALITY public key invalid");
    const QString shortId = textOr(raw, {"sid"});
    if (shortId.size() > 16 || shortId.size() % 2 != 0 || !isHex(shortId))
        return QStringLiteral("REALITY short id invalid");
    return {};
}

void addTransport(Json &outbound, const Json &raw) {
    if (auto transport = SingboxConfigBuilder::_buildTransportFromRaw(raw)) outbound["transport"] = *transport;
}

Json hostList(const Json &host) {
    if (host.is_array()) {
        Json list = Json::array();
        for (const auto &item : host) list.push_back(s(jsonTextForm(item)));
        return list;
    }
    return Json::array({s(jsonTextForm(host))});
}

Json group(const char *type, const QString &tag, const QStringList &members, bool interrupt) {
    Json g = Json::object();
    g["type"] = type;
    g["tag"] = s(tag);
    Json list = Json::array();
    for (const auto &m : members) list.push_back(s(m));
    g["outbounds"] = std::move(list);
    if (std::string(type) == "urltest") {
        g["url"] = kDelayTestUrl;
        g["interval"] = "10m";
        g["tolerance"] = 150;
        g["idle_timeout"] = "30m";
    }
    g["interrupt_exist_connections"] = interrupt;
    return g;
}

Json dnsServer(const char *type, const char *tag, const char *server, bool viaResolver) {
    Json d = Json::object();
    d["type"] = type;
    d["tag"] = tag;
    d["server"] = server;
    if (viaResolver) d["domain_resolver"] = s(tags::kDnsResolver);
    return d;
}

} // namespace

// ---------------------------------------------------------------------------
// Outbounds of nodes

QStringList SingboxConfigBuilder::hysteria2ServerPortRanges(const Json &value) {
    QStringList ranges;
    const QString text = jsonTextForm(value);
    static const QRegularExpression separators(QStringLiteral("[-:]"));
    for (const QString &rawItem : text.split(u',')) {
        const QString item = rawItem.trimmed();
        if (item.isEmpty()) continue;
        const QStringList parts = item.split(separators);
        const auto first = parseIntText(parts.first());
        const auto last = parseIntText(parts.last());
        if (!first || !last) continue;
        // The core reads each bound as a 16-bit port; a range beyond that would make it
        // refuse the whole document.
        if (*first < 0 || *first > 65535 || *last < 0 || *last > 65535) continue;
        ranges << QStringLiteral("%1:%2").arg(*first).arg(*last);
    }
    return ranges;
}

std::optional<Json> SingboxConfigBuilder::_buildTransportFromRaw(const Json &raw) {
    const QString net = textOr(raw, {"net", "network", "type"}, QStringLiteral("tcp"));
    Json t = Json::object();
    if (net == QLatin1String("ws")) {
        t["type"] = "ws";
        t["path"] = s(textOr(raw, {"path"}, QStringLiteral("/")));
        if (present(raw, "host")) t["headers"] = Json{{"Host", s(jsonTextForm(raw["host"]))}};
        return t;
    }
    if (net == QLatin1String("grpc")) {
        t["type"] = "grpc";
        t["service_name"] = s(textOr(raw, {"serviceName", "path"}));
        return t;
    }
    if (net == QLatin1String("h2") || net == QLatin1String("http")) {
        t["type"] = "http";
        if (present(raw, "host")) t["host"] = hostList(raw["host"]);
        t["path"] = s(textOr(raw, {"path"}, QStringLiteral("/")));
        return t;
    }
    if (net == QLatin1String("tcp")) {
        if (textOr(raw, {"type"}) != QLatin1String("http")) return std::nullopt;
        t["type"] = "http";
        if (!textOr(raw, {"host"}).isEmpty()) t["host"] = hostList(raw["host"]);
        t["path"] = s(textOr(raw, {"path"}, QStringLiteral("/")));
        return t;
    }
    return std::nullopt;
}

std::optional<Json> SingboxConfigBuilder::_buildOutboundFromNode(const Json &node, const QString &tag,
                                                                 QString *skipReason) {
    auto skip = [&](const QString &reason) -> std::optional<Json> {
        if (skipReason) *skipReason = reason;
        return std::nullopt;
    };
    const QString protocol = textOr(node, {"protocol"}, QStringLiteral("vless")).toLower();
    static const Json kEmpty = Json::object();
    const Json &raw = (node.is_object() && node.contains("rawConfig") && node["rawConfig"].is_object())
                          ? node["rawConfig"]
                          : kEmpty;
    QString server = textOr(node, {"address"});
    if (!present(node, "address")) server = textOr(raw, {"address"});
    const qint64 port = nodePort(node, raw);
    QString uuid;
    if (present(node, "uuid")) uuid = jsonTextForm(node["uuid"]);
    else uuid = textOr(raw, {"id", "uuid"});

    if (port < 1 || port > 65535) return skip(QStringLiteral("port %1 out of range").arg(port));

    Json o = Json::object();
    auto head = [&](const char *type) {
        o["type"] = type;
        o["tag"] = s(tag);
        o["server"] = s(server);
        o["server_port"] = port;
    };

    if (protocol == QLatin1String("vless")) {
        if (uuid.isEmpty()) return skip(QStringLiteral("no uuid"));
        head("vless");
        o["uuid"] = s(uuid);
        o["domain_resolver"] = s(tags::kDnsLocal);
        o["packet_encoding"] = "xudp";
        if (present(raw, "flow") && !jsonTextForm(raw["flow"]).isEmpty()) o["flow"] = s(jsonTextForm(raw["flow"]));
        const QString security = textOr(raw, {"security", "tls", "security_type"});
        const bool reality = security == QLatin1String("reality");
        if (security == QLatin1String("tls") || reality || isTrue(raw, "tls")) {
            if (reality) {
                const QString problem = realityProblem(raw);
                if (!problem.isEmpty()) return skip(problem);
            }
            Json tls = tlsBlock(present(raw, "sni") ? jsonTextForm(raw["sni"]) : server,
                                isTrue(raw, "allowInsecure") || isTrue(raw, "skip-cert-verify"));
            tls["utls"] = utlsFrom(raw, reality);
            if (reality) tls["reality"] = realityFrom(raw);
            o["tls"] = std::move(tls);
        }
        addTransport(o, raw);
        return o;
    }
    if (protocol == QLatin1String("vmess")) {
        if (uuid.isEmpty()) return skip(QStringLiteral("no uuid"));
        head("vmess");
        o["uuid"] = s(uuid);
        if (present(node, "alterId")) o["alter_id"] = node["alterId"];
        else if (present(raw, "aid")) o["alter_id"] = raw["aid"];
        else o["alter_id"] = 0;
        o["security"] = s(textOr(raw, {"scy"}, QStringLiteral("auto")));
        o["domain_resolver"] = s(tags::kDnsLocal);
        const bool tlsOn = (present(raw, "tls") && jsonTextForm(raw["tls"]) == QLatin1String("tls")) ||
                           isTrue(raw, "tls") || textOr(raw, {"security"}) == QLatin1String("tls");
        if (tlsOn) {
            o["tls"] = tlsBlock(textOr(raw, {"sni", "host"}, server), isTrue(raw, "allowInsecure"));
        }
        addTransport(o, raw);
        return o;
    }
    if (protocol == QLatin1String("trojan")) {
        const QString password = present(raw, "password") ? jsonTextForm(raw["password"]) : uuid;
        if (password.isEmpty()) return skip(QStringLiteral("no password"));
        head("trojan");
        o["password"] = s(password);
        o["domain_resolver"] = s(tags::kDnsLocal);
        o["tls"] = tlsBlock(textOr(raw, {"sni"}, server), isTrue(raw, "allowInsecure"));
        addTransport(o, raw);
        return o;
    }
    if (protocol == QLatin1String("anytls")) {
        const QString password = textOr(raw, {"password"});
        if (password.isEmpty()) return skip(QStringLiteral("no password"));
        const bool reality = textOr(raw, {"security"}) == QLatin1String("reality");
        if (reality) {
            const QString problem = realityProblem(raw);
            if (!problem.isEmpty()) return skip(problem);
        }
        head("anytls");
        o["password"] = s(password);
        o["domain_resolver"] = s(tags::kDnsLocal);
        Json tls = tlsBlock(textOr(raw, {"sni"}, server), isTrue(raw, "insecure"));
        tls["alpn"] = Json::array({"h2", "http/1.1"});
        tls["utls"] = utlsFrom(raw, reality);
        if (reality) tls["reality"] = realityFrom(raw);
        o["tls"] = std::move(tls);
        // The core's AnyTLS outbound has no transport layer: none is written.
        return o;
    }
    if (protocol == QLatin1String("shadowsocks") || protocol == QLatin1String("ss")) {
        const QString password = textOr(raw, {"password"});
        if (password.isEmpty()) return skip(QStringLiteral("no password"));
        head("shadowsocks");
        o["method"] = s(textOr(raw, {"method", "cipher"}, QStringLiteral("aes-256-gcm")));
        o["password"] = s(password);
        o["domain_resolver"] = s(tags::kDnsLocal);
        if (present(raw, "plugin")) o["plugin"] = s(jsonTextForm(raw["plugin"]));
        if (present(raw, "plugin_opts")) o["plugin_opts"] = s(jsonTextForm(raw["plugin_opts"]));
        return o;
    }
    if (protocol == QLatin1String("hysteria2") || protocol == QLatin1String("hy2")) {
        const QString password = present(raw, "password") ? jsonTextForm(raw["password"])
                                 : present(raw, "auth")   ? jsonTextForm(raw["auth"])
                                                          : uuid;
        if (password.isEmpty()) return skip(QStringLiteral("no password"));
        const QStringList ranges = hysteria2ServerPortRanges(present(raw, "mport") ? raw["mport"] : Json());
        const QString sni = textOr(raw, {"sni"}).trimmed();
        o["type"] = "hysteria2";
        o["tag"] = s(tag);
        o["server"] = s(server);
        if (ranges.isEmpty()) {
            o["server_port"] = port;
        } else {
            Json list = Json::array();
            for (const auto &r : ranges) list.push_back(s(r));
            o["server_ports"] = std::move(list);
        }
        o["password"] = s(password);
        o["domain_resolver"] = s(tags::kDnsLocal);
        if (present(raw, "obfs") && !jsonTextForm(raw["obfs"]).isEmpty()) {
            Json obfs = Json::object();
            obfs["type"] = s(jsonTextForm(raw["obfs"]));
            obfs["password"] = s(textOr(raw, {"obfs_password", "obfs-password"}));
            o["obfs"] = std::move(obfs);
        }
        Json tls = Json::object();
        tls["enabled"] = true;
        if (!sni.isEmpty()) tls["server_name"] = s(sni);
        tls["insecure"] = isTrue(raw, "insecure") || isTrue(raw, "skip-cert-verify");
        o["tls"] = std::move(tls);
        return o;
    }
    if (protocol == QLatin1String("wireguard") || protocol == QLatin1String("wg")) {
        const QString privateKey = textOr(raw, {"private-key", "privateKey"});
        const QString peerKey = textOr(raw, {"public-key", "publicKey", "peer-public-key"});
        if (privateKey.isEmpty() || peerKey.isEmpty()) return skip(QStringLiteral("no key"));
        head("wireguard");
        if (const Json *address = firstPresent(raw, {"local-address", "address"})) o["local_address"] = *address;
        else o["local_address"] = Json::array({"10.0.0.2/32"});
        o["private_key"] = s(privateKey);
        o["peer_public_key"] = s(peerKey);
        o["pre_shared_key"] = s(textOr(raw, {"pre-shared-key", "presharedKey"}));
        if (present(raw, "reserved")) o["reserved"] = raw["reserved"];
        o["mtu"] = present(raw, "mtu") ? raw["mtu"] : Json(1280);
        return o;
    }
    // Any other protocol: a bare VLESS outbound.
    if (uuid.isEmpty()) return skip(QStringLiteral("no uuid"));
    head("vless");
    o["uuid"] = s(uuid);
    o["domain_resolver"] = s(tags::kDnsLocal);
    return o;
}

// ---------------------------------------------------------------------------
// Tags, fingerprint, rate labels

QString SingboxConfigBuilder::nodeTag(const Json &node, int index) {
    const QString name = textOr(node, {"name"}).trimmed();
    if (!name.isEmpty()) return name;
    return QStringLiteral("%1-%2-%3")
        .arg(textOr(node, {"protocol"}, QStringLiteral("proxy")).toUpper(),
             textOr(node, {"address"}).trimmed())
        .arg(index);
}

QStringList SingboxConfigBuilder::nodeTags(const Json &nodes) {
    QStringList result;
    if (!nodes.is_array()) return result;
    QSet<QString> taken;
    for (const auto &t : tags::reservedTags()) taken.insert(t);
    // Next suffix to try per base tag: suffixes below it are known to be taken already,
    // so long runs of equal names stay linear.
    QHash<QString, int> nextSuffix;
    result.reserve(int(nodes.size()));
    int index = 0;
    for (const auto &node : nodes) {
        const QString base = nodeTag(node, index++);
        QString candidate = base;
        if (taken.contains(candidate)) {
            int n = nextSuffix.value(base, 2);
            do {
                candidate = base + QStringLiteral(" (") + QString::number(n) + u')';
                ++n;
            } while (taken.contains(candidate));
            nextSuffix.insert(base, n);
        }
        taken.insert(candidate);
        result << candidate;
    }
    return result;
}

Json SingboxConfigBuilder::_canonical(const Json &value) {
    if (value.is_object()) {
        QList<QPair<QString, const Json *>> entries;
        for (auto it = value.begin(); it != value.end(); ++it)
            entries.append({QString::fromStdString(it.key()), &it.value()});
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        Json out = Json::object();
        for (const auto &[key, v] : entries) out[s(key)] = _canonical(*v);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto &v : value) out.push_back(_canonical(v));
        return out;
    }
    return value;
}

QString SingboxConfigBuilder::nodesFingerprint(const Json &nodes) {
    if (!nodes.is_array() || nodes.empty()) return {};
    QStringList lines;
    lines.reserve(int(nodes.size()));
    for (const auto &node : nodes) {
        Json copy = node;
        if (copy.is_object()) copy.erase("rate");
        lines << QString::fromStdString(
            _canonical(copy).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    std::sort(lines.begin(), lines.end()); // UTF-16 code unit order
    return lines.join(u'\n');
}

std::optional<QString> SingboxConfigBuilder::rateLabel(const Json &rate) {
    double value = 0;
    if (rate.is_number()) {
        value = rate.get<double>();
    } else {
        bool ok = false;
        value = jsonTextForm(rate).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (std::isnan(value) || std::isinf(value) || value < 0) return std::nullopt;
    if (value == 0) value = 0; // -0 reads as 0
    // Two decimals, rounded to the nearest on the exact value, ties to the larger: the
    // exact decimal expansion decides (printf's own rounding would take ties to even).
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.70f", value);
    std::string text(buffer);
    const auto point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1, 2);
    if (text[point + 3] >= '5') {
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) ++digits[i];
        else digits.insert(digits.begin(), '1');
    }
    std::string integer = digits.substr(0, digits.size() - 2);
    std::string fraction = digits.substr(digits.size() - 2);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    QString label = QString::fromStdString(fraction.empty() ? integer : integer + "." + fraction);
    return label + u'x';
}

QHash<QString, QString> SingboxConfigBuilder::nodeRateLabels(const Json &nodes) {
    QHash<QString, QString> labels;
    const QStringList tagList = nodeTags(nodes);
    for (int i = 0; i < tagList.size(); ++i) {
        const Json &node = nodes[size_t(i)];
        if (!node.is_object() || !node.contains("rate")) continue;
        if (auto label = rateLabel(node["rate"])) labels.insert(tagList[i], *label);
    }
    return labels;
}

// ---------------------------------------------------------------------------
// User entries

SingboxConfigBuilder::ChainOutbounds SingboxConfigBuilder::_buildChainProxyOutbounds(
    const Json &chainProxies, const QSet<QString> &reservedNames, const QSet<QString> &detourTargets) {
    ChainOutbounds result;
    if (!chainProxies.is_array()) return result;
    QSet<QString> accepted;
    for (const auto &map : chainProxies) {
        if (!map.is_object()) continue;
        if (map.contains("enabled") && map["enabled"].is_boolean() && !map["enabled"].get<bool>()) continue;
        const QString name = textOr(map, {"name"}).trimmed();
        const QString server = textOr(map, {"server"}).trimmed();
        qint64 port = 0;
        if (map.contains("port")) {
            if (map["port"].is_number_integer()) port = map["port"].get<qint64>();
            else port = parseIntText(jsonTextForm(map["port"])).value_or(0);
        }
        if (name.isEmpty() || server.isEmpty() || port < 1 || port > 65535) continue;
        if (accepted.contains(name) || reservedNames.contains(name)) continue;
        const QString kind = textOr(map, {"type"}, QStringLiteral("socks")).toLower() == QLatin1String("http")
                                 ? QStringLiteral("http")
                                 : QStringLiteral("socks");
        QString detour = textOr(map, {"detour"}).trimmed();
        if (!detourTargets.contains(detour)) detour = tags::kAuto;
        Json o = Json::object();
        o["type"] = s(kind);
        o["tag"] = s(name);
        o["server"] = s(server);
        o["server_port"] = port;
        if (kind == QLatin1String("socks")) o["version"] = "5";
        const QString username = textOr(map, {"username"});
        const QString password = textOr(map, {"password"});
        if (!username.isEmpty()) o["username"] = s(username);
        if (!password.isEmpty()) o["password"] = s(password);
        o["detour"] = s(detour);
        result.outbounds.push_back(std::move(o));
        result.names << name;
        accepted.insert(name);
    }
    return result;
}

Json SingboxConfigBuilder::_buildCustomRouteRules(const Json &routingRules) {
    Json rules = Json::array();
    if (!routingRules.is_array()) return rules;
    static const QSet<QString> kinds{"domain",       "domain_suffix", "domain_keyword",
                                     "ip_cidr",      "process_name",  "package_name"};
    static const QRegularExpression separators(QStringLiteral("[\n,]"));
    for (const auto &map : routingRules) {
        if (!map.is_object()) continue;
        if (map.contains("enabled") && map["enabled"].is_boolean() && !map["enabled"].get<bool>()) continue;
        const QString type = textOr(map, {"type"}).trimmed();
        if (!kinds.contains(type)) continue;
        Json values = Json::array();
        for (const QString &item : textOr(map, {"value"}).split(separators)) {
            const QString value = item.trimmed();
            if (!value.isEmpty()) values.push_back(s(value));
        }
        if (values.empty()) continue;
        Json rule = Json::object();
        rule[s(type)] = std::move(values);
        const QString outbound = textOr(map, {"outbound"});
        if (outbound == QLatin1String("block")) rule["action"] = "reject";
        else if (outbound == QLatin1String("direct")) rule["outbound"] = s(tags::kDirect);
        else rule["outbound"] = s(tags::kSelector);
        rules.push_back(std::move(rule));
    }
    return rules;
}

Json SingboxConfigBuilder::_ruleSetEntry(const QString &tag, const QString &fileName, const QString &workDir) {
    Json entry = Json::object();
    entry["tag"] = s(tag);
    entry["type"] = "local";
    entry["format"] = "binary";
    entry["path"] = s(workDir + u'/' + fileName);
    return entry;
}

// ---------------------------------------------------------------------------
// The document

QString SingboxConfigBuilder::delayTestUrl() { return QString::fromLatin1(kDelayTestUrl); }

QString SingboxConfigBuilder::newClashApiSecret() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the control API secret");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

QString SingboxConfigBuilder::clashApiSecretOf(const QString &documentText) {
    try {
        const auto doc = nlohmann::json::parse(documentText.toStdString());
        const auto &secret = doc.at("experimental").at("clash_api").at("secret");
        return secret.is_string() ? QString::fromStdString(secret.get<std::string>()) : QString();
    } catch (...) {
        return {};
    }
}

Json SingboxConfigBuilder::_buildSingboxConfigForNodes(const Json &nodes, const SingboxBuildOptions &options) {
    const bool tun = options.tunMode;
    static const Json kNoNodes = Json::array();
    const Json &nodeList = nodes.is_array() ? nodes : kNoNodes;

    // 1-2. Tags and node outbounds; a node the core could not use is left out.
    const QStringList tagList = nodeTags(nodeList);
    Json nodeOutbounds = Json::array();
    QStringList usedTags;
    usedTags.reserve(tagList.size());
    for (int i = 0; i < tagList.size(); ++i) {
        QString reason;
        auto outbound = _buildOutboundFromNode(nodeList[size_t(i)], tagList[i], &reason);
        if (!outbound) {
            appLogger().warning(QStringLiteral("[SingboxConfigBuilder] node left out: %1 (%2)").arg(tagList[i], reason));
            continue;
        }
        nodeOutbounds.push_back(std::move(*outbound));
        usedTags << tagList[i];
    }
    if (usedTags.isEmpty()) throw SingboxConfigBuildError(s(translate(TR_KEY("coreconfig.no_usable_nodes"))));

    // 3. Region groups.
    Json regionOutbounds = Json::array();
    QStringList madeRegionTags;
    if (options.showRegionGroups) {
        const auto &groups = tags::regionGroups();
        for (size_t g = 0; g < groups.size(); ++g) {
            QStringList members;
            for (const auto &t : usedTags)
                if (tags::regionMatches(g, t)) members << t;
            if (members.isEmpty()) continue;
            regionOutbounds.push_back(group("urltest", groups[g].tag, members, false));
            madeRegionTags << groups[g].tag;
        }
    }

    // 4-5. Chained proxies. Their names may not take any tag of the document (the fixed
    // ones, every region tag, every node tag); a detour must name an outbound that exists.
    QSet<QString> reservedNames;
    for (const auto &t : tags::reservedTags()) reservedNames.insert(t);
    for (const auto &t : tagList) reservedNames.insert(t);
    QSet<QString> detourTargets{tags::kAuto};
    for (const auto &t : madeRegionTags) detourTargets.insert(t);
    for (const auto &t : usedTags) detourTargets.insert(t);
    const ChainOutbounds chains = _buildChainProxyOutbounds(options.chainProxies, reservedNames, detourTargets);

    Json doc = Json::object();
    // 6-7.
    doc["log"] = Json{{"level", "warn"}};
    Json ntp = Json::object();
    ntp["enabled"] = true;
    ntp["server"] = kNtpServer;
    ntp["server_port"] = 123;
    ntp["interval"] = "30m";
    doc["ntp"] = std::move(ntp);

    // 8. Cache file and control API.
    Json cacheFile = Json::object();
    cacheFile["enabled"] = true;
    cacheFile["path"] = s(options.cachePath.value_or(options.workDir + QStringLiteral("/cache.db")));
    cacheFile["store_fakeip"] = true;
    Json clashApi = Json::object();
    clashApi["external_controller"] = s(QStringLiteral("127.0.0.1:%1").arg(options.clashApiPort));
    clashApi["secret"] = s(options.clashApiSecret.isEmpty() ? newClashApiSecret() : options.clashApiSecret);
    Json experimental = Json::object();
    experimental["cache_file"] = std::move(cacheFile);
    experimental["clash_api"] = std::move(clashApi);
    doc["experimental"] = std::move(experimental);

    // 9. DNS.
    Json servers = Json::array();
    {
        Json local = Json::object();
        local["type"] = "group";
        local["tag"] = s(tags::kDnsLocal);
        local["servers"] = Json::array({"dns-udp-ten", "dns-udp-ali", "dns-doh-ten", "dns-doh-ali", "dns-doh-360",
                                        "dns-doh-one", "dns-dot-ten", "dns-dot-ali"});
        servers.push_back(std::move(local));
        Json resolver = Json::object();
        resolver["type"] = "group";
        resolver["tag"] = s(tags::kDnsResolver);
        resolver["servers"] = Json::array({"dns-doh-ten", "dns-doh-ali", "dns-udp-ten", "dns-udp-ali"});
        servers.push_back(std::move(resolver));
    }
    servers.push_back(dnsServer("https", "dns-doh-ten", kDohTencent, false));
    servers.push_back(dnsServer("https", "dns-doh-ali", kDohAli, false));
    servers.push_back(dnsServer("https", "dns-doh-360", kDoh360, true));
    servers.push_back(dnsServer("https", "dns-doh-one", kDohOne, true));
    servers.push_back(dnsServer("udp", "dns-udp-ali", kDohAli, false));
    servers.push_back(dnsServer("udp", "dns-udp-ten", kUdpTencent, false));
    servers.push_back(dnsServer("tls", "dns-dot-ten", kDotTencent, true));
    servers.push_back(dnsServer("tls", "dns-dot-ali", kDotAli, true));
    if (tun) {
        Json fake = Json::object();
        fake["type"] = "fakeip";
        fake["tag"] = s(tags::kDnsFakeIp);
        fake["inet4_range"] = "198.18.0.0/15";
        servers.push_back(std::move(fake));
    }
    Json dnsRules = Json::array();
    {
        Json r = Json::object();
        r["rule_set"] = s(tags::kGeoSiteCn);
        r["server"] = s(tags::kDnsLocal);
        r["strategy"] = "ipv4_only";
        dnsRules.push_back(std::move(r));
    }
    if (tun) {
        Json exclude = Json::object();
        exclude["domain"] = Json::array({"captive.apple.com", "time.apple.com", "time.windows.com"});
        exclude["domain_suffix"] = Json::array({".lan", ".local", ".msftconnecttest.com", ".msftncsi.com",
                                                ".pool.ntp.org", ".xboxlive.com", ".playstation.net",
                                                ".nintendo.net"});
        exclude["domain_regex"] = Json::array({"^stun\\..+"});
        exclude["server"] = s(tags::kDnsLocal);
        exclude["strategy"] = "ipv4_only";
        dnsRules.push_back(std::move(exclude));
        Json svcb = Json::object();
        svcb["query_type"] = Json::array({"HTTPS", "SVCB"});
        svcb["action"] = "reject";
        dnsRules.push_back(std::move(svcb));
        Json fakeRule = Json::object();
        fakeRule["query_type"] = Json::array({"A", "AAAA"});
        fakeRule["server"] = s(tags::kDnsFakeIp);
        fakeRule["strategy"] = "ipv4_only";
        dnsRules.push_back(std::move(fakeRule));
    }
    Json dns = Json::object();
    dns["servers"] = std::move(servers);
    dns["rules"] = std::move(dnsRules);
    dns["final"] = s(tags::kDnsLocal);
    dns["strategy"] = "prefer_ipv4";
    doc["dns"] = std::move(dns);

    // 10. Inbounds.
    Json inbounds = Json::array();
    if (tun) {
        Json t = Json::object();
        t["type"] = "tun";
        t["tag"] = s(tags::kTunIn);
        t["address"] = Json::array({"172.19.0.1/30"});
        t["auto_route"] = true;
        t["mtu"] = 9000;
        t["strict_route"] = false;
        t["stack"] = "mixed";
        t["sniff"] = false;
        t["sniff_override_destination"] = false;
        inbounds.push_back(std::move(t));
    }
    {
        Json m = Json::object();
        m["type"] = "mixed";
        m["tag"] = s(tags::kMixedIn);
        m["listen"] = options.allowLan ? "0.0.0.0" : "127.0.0.1";
        m["listen_port"] = options.mixedPort;
        inbounds.push_back(std::move(m));
    }
    doc["inbounds"] = std::move(inbounds);

    // 11. Outbounds.
    QStringList selectorMembers{tags::kAuto};
    selectorMembers << chains.names << madeRegionTags << usedTags;
    Json outbounds = Json::array();
    outbounds.push_back(group("selector", tags::kSelector, selectorMembers, true));
    outbounds.push_back(group("urltest", tags::kAuto, usedTags, true));
    for (auto &o : regionOutbounds) outbounds.push_back(std::move(o));
    for (const auto &o : chains.outbounds) outbounds.push_back(o);
    for (auto &o : nodeOutbounds) outbounds.push_back(std::move(o));
    outbounds.push_back(Json{{"type", "direct"}, {"tag", s(tags::kDirect)}});
    outbounds.push_back(Json{{"type", "block"}, {"tag", s(tags::kBlock)}});
    doc["outbounds"] = std::move(outbounds);

    // 12. Route.
    Json rules = Json::array();
    if (tun) {
        rules.push_back(Json{{"action", "sniff"}});
        rules.push_back(Json{{"protocol", "dns"}, {"action", "hijack-dns"}});
        Json fakeRange = Json::object();
        fakeRange["ip_cidr"] = Json::array({"198.18.0.0/15"});
        fakeRange["outbound"] = s(tags::kSelector);
        rules.push_back(std::move(fakeRange));
    }
    if (options.allowLan) {
        // Shared on the LAN, the proxy must not become a door to this machine's own
        // loopback services.
        Json loopback = Json::object();
        loopback["inbound"] = Json::array({s(tags::kMixedIn)});
        loopback["ip_cidr"] = Json::array({"127.0.0.0/8", "::1/128"});
        loopback["action"] = "reject";
        rules.push_back(std::move(loopback));
    }
    rules.push_back(Json{{"ip_is_private", true}, {"outbound", s(tags::kDirect)}});
    for (auto &r : _buildCustomRouteRules(options.routingRules)) rules.push_back(std::move(r));
    rules.push_back(Json{{"clash_mode", "global"}, {"outbound", s(tags::kSelector)}});
    rules.push_back(Json{{"rule_set", s(tags::kGeoSiteCn)}, {"outbound", s(tags::kDirect)}});
    rules.push_back(Json{{"rule_set", s(tags::kGeoIpCn)}, {"outbound", s(tags::kDirect)}});
    Json route = Json::object();
    route["final"] = s(tags::kSelector);
    if (tun) route["auto_detect_interface"] = true;
    route["default_domain_resolver"] = s(tags::kDnsLocal);
    route["rules"] = std::move(rules);
    route["rule_set"] = Json::array({_ruleSetEntry(tags::kGeoIpCn, QStringLiteral("geoip-cn.srs"), options.workDir),
                                     _ruleSetEntry(tags::kGeoSiteCn, QStringLiteral("geosite-cn.srs"), options.workDir)});
    doc["route"] = std::move(route);
    return doc;
}

namespace {

// The document as text, in the same form as Json::dump(2) (two blanks per level, ": "
// after keys, "[]" and "{}" for empty containers, UTF-8 as it is), written in one pass
// into one buffer: for large node lists this is several times faster than dump().
void appendString(std::string &out, const std::string &text) {
    static const char *hex = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(text, run, std::string::npos);
    out += '"';
}

void appendValue(std::string &out, const Json &value, int indent) {
    switch (value.type()) {
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            out.append(size_t(indent + 2), ' ');
            appendString(out, it.key());
            out += ": ";
            appendValue(out, it.value(), indent + 2);
        }
        out += '\n';
        out.append(size_t(indent), ' ');
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto &item : value) {
            if (!first) out += ",\n";
            first = false;
            out.append(size_t(indent + 2), ' ');
            appendValue(out, item, indent + 2);
        }
        out += '\n';
        out.append(size_t(indent), ' ');
        out += ']';
        return;
    }
    case Json::value_t::string: appendString(out, value.get_ref<const std::string &>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
    }
}

} // namespace

QString SingboxConfigBuilder::buildConfigForNodes(const Json &nodes, const SingboxBuildOptions &options) {
    const Json doc = _buildSingboxConfigForNodes(nodes, options);
    std::string out;
    out.reserve(16384 + (nodes.is_array() ? nodes.size() : 0) * 1024);
    appendValue(out, doc, 0);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

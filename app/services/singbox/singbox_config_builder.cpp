#include "services/singbox/singbox_config_builder.h"

#include "config.h"
#include "models/routing_rule.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "platform/on_worker.h"
#include "services/log_lines.h"
#include "services/singbox/json_text_writer.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/parallel_chunks.h"
#include "services/singbox/protocols/node_protocols.h"
#include "services/singbox/singbox_errors.h"

#include <QRegularExpression>

#include <openssl/rand.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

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

QString textOr(const Json &map, std::initializer_list<const char *> keys, const QString &fallback = {}) {
    const Json *value = OutboundUtils::firstPresent(map, keys);
    return value ? jsonTextForm(*value) : fallback;
}

// Writes one node's outbound, or nothing with the reason when the core could not use it.
bool writeNodeOutbound(const Json &node, std::string_view tag, JsonTextWriter &w, std::string *skipReason) {
    const OutboundInput in = OutboundInput::of(node, tag);
    if (in.port < 1 || in.port > 65535)
        return OutboundUtils::skip(skipReason, "port " + std::to_string(in.port) + " out of range");
    return node_protocols::forRecord(node).writeOutbound(in, w, skipReason);
}

// The outbounds of a node list as elements of the document's outbounds array, in node
// order: long lists in contiguous chunks written side by side, each into its own text.
struct NodeOutbounds {
    struct Chunk {
        std::string text;
        std::vector<size_t> used;                             // nodes written
        std::vector<std::array<bool, 5>> regions;             // the region groups of each written node
        std::vector<std::pair<size_t, std::string>> skipped;  // nodes left out, and why
    };
    std::vector<Chunk> chunks;

    size_t size() const {
        size_t total = 0;
        for (const Chunk &c : chunks) total += c.text.size();
        return total;
    }
};

// Lists of this many nodes and more are written in chunks side by side.
constexpr size_t kChunkedNodes = 2000;
constexpr size_t kNodesPerChunk = 1000;

// `withRegions`: also the region groups whose words each written node's tag holds.
NodeOutbounds writeNodeOutbounds(const Json &nodeList, const std::vector<std::string> &tagList, bool withRegions) {
    NodeOutbounds result;
    const int count = parallel_chunks::chunkCount(tagList.size(), kChunkedNodes, kNodesPerChunk);
    result.chunks.resize(size_t(count));
    parallel_chunks::run(count, [&](int c) {
        NodeOutbounds::Chunk &chunk = result.chunks[size_t(c)];
        const auto [begin, end] = parallel_chunks::chunkRange(tagList.size(), count, c);
        chunk.text.reserve((end - begin) * 640);
        chunk.used.reserve(end - begin);
        JsonTextWriter writer = JsonTextWriter::continuing(chunk.text, 2);
        for (size_t i = begin; i < end; ++i) {
            std::string reason;
            if (!writeNodeOutbound(nodeList[i], tagList[i], writer, &reason)) {
                chunk.skipped.emplace_back(i, std::move(reason));
                continue;
            }
            chunk.used.push_back(i);
            if (withRegions) chunk.regions.push_back(tags::regionsOfUtf8(tagList[i]));
        }
    });
    return result;
}

// A selector or latency group: type, tag, members, and for latency groups the test.
void writeGroup(JsonTextWriter &w, const char *type, std::string_view tag, const std::vector<std::string_view> &members,
                bool interrupt) {
    w.beginObject();
    w.key("type").string(type);
    w.key("tag").string(tag);
    w.key("outbounds").beginArray();
    for (const std::string_view member : members) w.string(member);
    w.endArray();
    if (std::string_view(type) == "urltest") {
        w.key("url").string(kDelayTestUrl);
        w.key("interval").string("10m");
        w.key("tolerance").number(150);
        w.key("idle_timeout").string("30m");
    }
    w.key("interrupt_exist_connections").boolean(interrupt);
    w.endObject();
}

Json dnsServer(const char *type, const char *tag, const char *server, bool viaResolver) {
    Json d = Json::object();
    d["type"] = type;
    d["tag"] = tag;
    d["server"] = server;
    if (viaResolver) d["domain_resolver"] = s(tags::kDnsResolver);
    return d;
}

Json ntpSection() {
    Json ntp = Json::object();
    ntp["enabled"] = true;
    ntp["server"] = kNtpServer;
    ntp["server_port"] = 123;
    ntp["interval"] = "30m";
    return ntp;
}

// Cache file and control API.
Json experimentalSection(const SingboxBuildOptions &options) {
    Json cacheFile = Json::object();
    cacheFile["enabled"] = true;
    cacheFile["path"] = s(options.cachePath.value_or(options.workDir + QStringLiteral("/cache.db")));
    cacheFile["store_fakeip"] = true;
    Json clashApi = Json::object();
    clashApi["external_controller"] = "127.0.0.1:" + std::to_string(options.clashApiPort);
    clashApi["secret"] = s(options.clashApiSecret.isEmpty() ? SingboxConfigBuilder::newClashApiSecret()
                                                            : options.clashApiSecret);
    Json experimental = Json::object();
    experimental["cache_file"] = std::move(cacheFile);
    experimental["clash_api"] = std::move(clashApi);
    return experimental;
}

Json dnsSection(bool tun) {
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
    return dns;
}

Json inboundsSection(const SingboxBuildOptions &options) {
    Json inbounds = Json::array();
    if (options.tunMode) {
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
    Json m = Json::object();
    m["type"] = "mixed";
    m["tag"] = s(tags::kMixedIn);
    m["listen"] = options.allowLan ? "0.0.0.0" : "127.0.0.1";
    m["listen_port"] = options.mixedPort;
    inbounds.push_back(std::move(m));
    return inbounds;
}

// Shared on the LAN, the proxy must not become a door to this machine's own services:
// the mixed inbound refuses loopback, the unspecified addresses (a connection to 0.0.0.0
// reaches loopback listeners) and loopback written as an IPv4-mapped IPv6 address.
Json loopbackRefusal() {
    Json loopback = Json::object();
    loopback["inbound"] = Json::array({s(tags::kMixedIn)});
    loopback["ip_cidr"] = Json::array({"127.0.0.0/8", "0.0.0.0/8", "::1/128", "::/128", "::ffff:127.0.0.0/104"});
    loopback["action"] = "reject";
    return loopback;
}

// Whether a rule that sends connections direct matches them by name (a domain rule of
// the user's, the site rule set), so that a name reaches the direct outbound unresolved.
bool matchesNames(const Json &rule) {
    for (const char *key : {"domain", "domain_suffix", "domain_keyword"})
        if (rule.contains(key)) return true;
    return rule.value("rule_set", "") == s(tags::kGeoSiteCn);
}

// Appends `rule`. Shared on the LAN, a rule that sends names direct is preceded by the
// same match from the mixed inbound resolving the name (with the resolver the direct
// outbound uses) and the loopback refusal again: a name that resolves to this machine
// is refused, and the direct outbound dials the addresses that were checked. Names that
// go through the proxy are never resolved here.
void addRule(Json &rules, Json rule, const SingboxBuildOptions &options) {
    if (options.allowLan && rule.value("outbound", "") == s(tags::kDirect) && matchesNames(rule)) {
        Json resolve = Json::object();
        resolve["inbound"] = Json::array({s(tags::kMixedIn)});
        for (const auto &[key, value] : rule.items())
            if (key != "outbound") resolve[key] = value;
        resolve["action"] = "resolve";
        resolve["server"] = s(tags::kDnsLocal);
        rules.push_back(std::move(resolve));
        rules.push_back(loopbackRefusal());
    }
    rules.push_back(std::move(rule));
}

Json routeSection(const SingboxBuildOptions &options) {
    const bool tun = options.tunMode;
    Json rules = Json::array();
    if (tun) {
        rules.push_back(Json{{"action", "sniff"}});
        rules.push_back(Json{{"protocol", "dns"}, {"action", "hijack-dns"}});
        Json fakeRange = Json::object();
        fakeRange["ip_cidr"] = Json::array({"198.18.0.0/15"});
        fakeRange["outbound"] = s(tags::kSelector);
        rules.push_back(std::move(fakeRange));
    }
    if (options.allowLan) rules.push_back(loopbackRefusal());
    rules.push_back(Json{{"ip_is_private", true}, {"outbound", s(tags::kDirect)}});
    for (auto &r : SingboxConfigBuilder::_buildCustomRouteRules(options.routingRules)) addRule(rules, std::move(r), options);
    rules.push_back(Json{{"clash_mode", "global"}, {"outbound", s(tags::kSelector)}});
    addRule(rules, Json{{"rule_set", s(tags::kGeoSiteCn)}, {"outbound", s(tags::kDirect)}}, options);
    rules.push_back(Json{{"rule_set", s(tags::kGeoIpCn)}, {"outbound", s(tags::kDirect)}});
    Json route = Json::object();
    route["final"] = s(tags::kSelector);
    if (tun) route["auto_detect_interface"] = true;
    route["default_domain_resolver"] = s(tags::kDnsLocal);
    route["rules"] = std::move(rules);
    route["rule_set"] = Json::array(
        {SingboxConfigBuilder::_ruleSetEntry(tags::kGeoIpCn, QStringLiteral("geoip-cn.srs"), options.workDir),
         SingboxConfigBuilder::_ruleSetEntry(tags::kGeoSiteCn, QStringLiteral("geosite-cn.srs"), options.workDir)});
    return route;
}

} // namespace

// ---------------------------------------------------------------------------
// Node outbounds

std::optional<Json> SingboxConfigBuilder::_buildOutboundFromNode(const Json &node, const QString &tag,
                                                                 QString *skipReason) {
    std::string text;
    std::string reason;
    JsonTextWriter w(text, JsonTextWriter::Form::Compact);
    if (!writeNodeOutbound(node, s(tag), w, &reason)) {
        if (skipReason) *skipReason = QString::fromStdString(reason);
        return std::nullopt;
    }
    return Json::parse(text);
}

// ---------------------------------------------------------------------------
// User entries

std::vector<bool> SingboxConfigBuilder::chainProxiesTaken(const Json &chainProxies, const QSet<QString> &reservedNames) {
    std::vector<bool> taken;
    if (!chainProxies.is_array()) return taken;
    QSet<QString> accepted;
    for (const auto &map : chainProxies) {
        taken.push_back(false);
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
        accepted.insert(name);
        taken.back() = true;
    }
    return taken;
}

SingboxConfigBuilder::ChainOutbounds SingboxConfigBuilder::_buildChainProxyOutbounds(
    const Json &chainProxies, const QSet<QString> &reservedNames, const QSet<QString> &detourTargets) {
    ChainOutbounds result;
    const std::vector<bool> taken = chainProxiesTaken(chainProxies, reservedNames);
    for (size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i]) continue;
        const Json &map = chainProxies[i];
        const QString name = textOr(map, {"name"}).trimmed();
        const QString server = textOr(map, {"server"}).trimmed();
        qint64 port = 0;
        if (map["port"].is_number_integer()) port = map["port"].get<qint64>();
        else port = parseIntText(jsonTextForm(map["port"])).value_or(0);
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
    }
    return result;
}

QStringList SingboxConfigBuilder::ruleValueItems(const QString &value) {
    static const QRegularExpression separators(QStringLiteral("[\n,]"));
    QStringList items;
    for (const QString &piece : value.split(separators)) {
        const QString item = piece.trimmed();
        if (!item.isEmpty()) items << item;
    }
    return items;
}

std::optional<Json> SingboxConfigBuilder::customRouteRule(const Json &map) {
    static const QSet<QString> kinds{"domain",       "domain_suffix", "domain_keyword",
                                     "ip_cidr",      "process_name",  "package_name"};
    if (!map.is_object()) return std::nullopt;
    const QString type = textOr(map, {"type"}).trimmed();
    if (!kinds.contains(type)) return std::nullopt;
    Json values = Json::array();
    for (const QString &item : ruleValueItems(textOr(map, {"value"}))) values.push_back(s(item));
    if (values.empty()) return std::nullopt;
    Json rule = Json::object();
    rule[s(type)] = std::move(values);
    const QString outbound = textOr(map, {"outbound"});
    if (outbound == QLatin1String("block")) rule["action"] = "reject";
    else if (outbound == QLatin1String("direct")) rule["outbound"] = s(tags::kDirect);
    else rule["outbound"] = s(tags::kSelector);
    return rule;
}

Json SingboxConfigBuilder::_buildCustomRouteRules(const Json &routingRules) {
    Json rules = Json::array();
    if (!routingRules.is_array()) return rules;
    for (const auto &map : routingRules) {
        if (map.is_object() && map.contains("enabled") && map["enabled"].is_boolean() && !map["enabled"].get<bool>()) continue;
        if (auto rule = customRouteRule(map)) rules.push_back(std::move(*rule));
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

bool SingboxConfigBuilder::regionGroupsShown() {
    return configOr(QStringLiteral("show_region_groups"), QStringLiteral("true")) != "false";
}

QString SingboxConfigBuilder::newClashApiSecret() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the control API secret");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

namespace {

// The document of buildConfigForNodes, or nullopt when no node is usable. Touches nothing
// but its arguments (no logger, no translation, no setting), so it may run on any thread:
// the lines to log go to `log`, in order.
std::optional<QByteArray> buildDocument(const Json &nodes, const SingboxBuildOptions &options, LogLines &log) {
    static const Json kNoNodes = Json::array();
    const Json &nodeList = nodes.is_array() ? nodes : kNoNodes;

    // Tags for every node (positions match the list the home screen holds), then the
    // outbounds of the usable nodes, written aside: which nodes are usable decides the
    // groups that come before them.
    const std::vector<std::string> tagList = NodeTags::nodeTagsUtf8(nodeList);
    const NodeOutbounds nodeOutbounds = writeNodeOutbounds(nodeList, tagList, options.showRegionGroups);
    // Region groups: the usable node tags each group's pattern matches, in node order.
    const auto &groups = tags::regionGroups();
    std::vector<std::vector<std::string_view>> regionMembers(groups.size());
    std::vector<std::string_view> usedTags;
    usedTags.reserve(tagList.size());
    for (const NodeOutbounds::Chunk &chunk : nodeOutbounds.chunks) {
        for (const auto &[index, reason] : chunk.skipped)
            log.push_back({LogLevel::warning, QStringLiteral("[SingboxConfigBuilder] node left out: ") +
                                                  logformat::oneLine(QString::fromStdString(tagList[index])) +
                                                  QStringLiteral(" (") +
                                                  logformat::oneLine(QString::fromStdString(reason)) + u')'});
        for (size_t k = 0; k < chunk.used.size(); ++k) {
            const std::string_view tag = tagList[chunk.used[k]];
            usedTags.push_back(tag);
            if (chunk.regions.empty()) continue;
            for (size_t g = 0; g < groups.size(); ++g)
                if (chunk.regions[k][g]) regionMembers[g].push_back(tag);
        }
    }
    if (usedTags.empty()) return std::nullopt;

    std::vector<std::string> madeRegionTags;
    for (size_t g = 0; g < groups.size(); ++g)
        if (!regionMembers[g].empty()) madeRegionTags.push_back(s(groups[g].tag));

    // Chained proxies. Their names may not take any tag of the document (the fixed ones,
    // every region tag, every node tag); a detour must name an outbound that exists.
    // Only the names and detours the entries give are looked up, so only the node tags
    // among them go into the sets (not every tag of a long list).
    SingboxConfigBuilder::ChainOutbounds chains;
    if (options.chainProxies.is_array() && !options.chainProxies.empty()) {
        QStringList namedTags;
        QSet<QString> detourTargets{tags::kAuto};
        for (const auto &t : madeRegionTags) detourTargets.insert(QString::fromStdString(t));
        for (const auto &map : options.chainProxies) {
            if (!map.is_object()) continue;
            const std::string name = s(textOr(map, {"name"}).trimmed());
            if (std::find(tagList.begin(), tagList.end(), name) != tagList.end()) namedTags << QString::fromStdString(name);
            const std::string detour = s(textOr(map, {"detour"}).trimmed());
            if (std::find(usedTags.begin(), usedTags.end(), detour) != usedTags.end())
                detourTargets.insert(QString::fromStdString(detour));
        }
        chains = SingboxConfigBuilder::_buildChainProxyOutbounds(options.chainProxies, tags::reservedNames(namedTags), detourTargets);
    }

    std::string out;
    out.reserve(usedTags.size() * 96 + 16384);
    JsonTextWriter w(out);
    w.beginObject();
    w.key("log").value(Json{{"level", "warn"}});
    w.key("ntp").value(ntpSection());
    w.key("experimental").value(experimentalSection(options));
    w.key("dns").value(dnsSection(options.tunMode));
    w.key("inbounds").value(inboundsSection(options));

    // Outbounds: the selector, the automatic group, the region groups, the chained
    // proxies, the nodes, direct and block.
    const std::string selectorTag = s(tags::kSelector);
    const std::string autoTag = s(tags::kAuto);
    std::vector<std::string_view> selectorMembers{autoTag};
    std::vector<std::string> chainNames;
    for (const QString &name : chains.names) chainNames.push_back(s(name));
    selectorMembers.insert(selectorMembers.end(), chainNames.begin(), chainNames.end());
    selectorMembers.insert(selectorMembers.end(), madeRegionTags.begin(), madeRegionTags.end());
    selectorMembers.insert(selectorMembers.end(), usedTags.begin(), usedTags.end());
    w.key("outbounds").beginArray();
    writeGroup(w, "selector", selectorTag, selectorMembers, true);
    writeGroup(w, "urltest", autoTag, usedTags, true);
    for (size_t g = 0; g < groups.size(); ++g)
        if (!regionMembers[g].empty()) writeGroup(w, "urltest", s(groups[g].tag), regionMembers[g], false);
    for (const auto &o : chains.outbounds) w.value(o);
    // The node outbounds go here; they are joined once, into the returned bytes (the
    // groups before them make the array non-empty, so what follows them writes its
    // separator as it would after them).
    const size_t nodesAt = out.size();
    w.value(Json{{"type", "direct"}, {"tag", s(tags::kDirect)}});
    w.value(Json{{"type", "block"}, {"tag", s(tags::kBlock)}});
    w.endArray();

    w.key("route").value(routeSection(options));
    w.endObject();
    QByteArray document;
    document.reserve(qsizetype(out.size() + nodeOutbounds.size()));
    document.append(out.data(), qsizetype(nodesAt));
    for (const NodeOutbounds::Chunk &chunk : nodeOutbounds.chunks) document.append(chunk.text.data(), qsizetype(chunk.text.size()));
    document.append(out.data() + nodesAt, qsizetype(out.size() - nodesAt));
    return document;
}

// What one build hands back: the document (none when no node is usable), the lines to
// log, and the failure that ended it.
struct Built {
    std::optional<QByteArray> document;
    LogLines log;
    std::exception_ptr error;
};

Built buildCaught(const Json &nodes, const SingboxBuildOptions &options) {
    Built built;
    try {
        built.document = buildDocument(nodes, options, built.log);
    } catch (...) {
        built.error = std::current_exception();
    }
    return built;
}

// A list past the node cap is refused before any of it is built.
void refuseTooManyNodes(const Json &nodes) {
    if (nodes.is_array() && nodes.size() > TooManyNodesError::kMaxNodes) throw TooManyNodesError();
}

// On the calling thread: the lines logged, then the document or the failure.
QByteArray delivered(Built built) {
    writeLogLines(built.log);
    if (built.error) std::rethrow_exception(built.error);
    if (!built.document) throw SingboxConfigBuildError(s(translate(TR_KEY("coreconfig.no_usable_nodes"))));
    return std::move(*built.document);
}

} // namespace

QByteArray SingboxConfigBuilder::buildConfigForNodes(const Json &nodes, const SingboxBuildOptions &options) {
    refuseTooManyNodes(nodes);
    return delivered(buildCaught(nodes, options));
}

QCoro::Task<QByteArray> SingboxConfigBuilder::buildConfigForNodesAsync(std::shared_ptr<const Json> nodes,
                                                                       SingboxBuildOptions options,
                                                                       std::function<void()> started) {
    refuseTooManyNodes(*nodes);
    if (!nodes->is_array() || nodes->size() < kOffThreadNodes) co_return delivered(buildCaught(*nodes, options));
    // The options were read by the caller; the worker sees only its own copies.
    auto job = [nodes, options = std::move(options), started = std::move(started)] {
        if (started) started();
        return buildCaught(*nodes, options);
    };
    Built built = co_await platform::onWorker(std::move(job));
    co_return delivered(std::move(built));
}

Json SingboxConfigBuilder::_buildSingboxConfigForNodes(const Json &nodes, const SingboxBuildOptions &options) {
    const QByteArray text = buildConfigForNodes(nodes, options);
    return Json::parse(text.begin(), text.end());
}

#include "services/singbox/protocols/vmess.h"

#include "platform/json_parse.h"
#include "services/singbox/protocols/xboard_helpers.h"

using nlohmann::json;
using nlohmann::ordered_json;
using P = ProtoUtils;

namespace {

// "vmess://" + standard Base64 of the object's compact JSON text.
QString encodeLink(const ordered_json &object) {
    const std::string text = object.dump();
    return QStringLiteral("vmess://") +
           QString::fromLatin1(QByteArray(text.data(), qsizetype(text.size())).toBase64());
}

ordered_json asOrdered(const json &v) { return ordered_json::parse(v.dump()); }

bool tlsOn(const json &v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    return P::text(v) == QLatin1String("1");
}

} // namespace

std::optional<NodeRecord> Vmess::parseUri(const QString &link) {
    try {
        const auto decoded = P::decodeBase64Flex(link.mid(8).trimmed());
        if (!decoded || decoded->isEmpty()) return std::nullopt;
        const std::optional<json> parsed = platform::parseJson(decoded->toStdString());
        if (!parsed || !parsed->is_object()) return std::nullopt;
        const json &j = *parsed;

        const json &portValue = P::firstOf(j, {"port", "server_port", "add_port"});
        qint64 port = 443;
        if (portValue.is_number_integer()) port = portValue.get<qint64>();
        else if (!portValue.is_null()) port = P::parseInt(P::text(portValue)).value_or(443);

        json raw = json::object();
        raw["aid"] = P::parseInt(P::text(P::field(j, "aid"))).value_or(0);
        const json &scy = P::field(j, "scy");
        raw["scy"] = scy.is_null() ? json("auto") : scy;
        const json &net = P::field(j, "net");
        raw["net"] = net.is_null() ? json("tcp") : net;
        for (const char *key : {"type", "host", "path", "tls", "sni", "alpn", "fp"}) raw[key] = P::field(j, key);
        raw["allowInsecure"] = P::flag(P::firstOf(j, {"allowInsecure", "insecure", "skip-cert-verify"}));

        NodeRecord node =
            P::node("vmess", P::text(P::field(j, "ps")), P::text(P::firstOf(j, {"add", "host"})), port, std::move(raw));
        node["uuid"] = P::str(P::text(P::field(j, "id")));
        return node;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Vmess::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString Vmess::_buildUriV2Board(const QString &uuid, const json &record) {
    const json &networkValue = P::field(record, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);
    const bool tls = tlsOn(P::field(record, "tls"));
    const auto orEmpty = [](const json &map, const char *key) {
        const json &v = P::field(map, key);
        return v.is_null() ? ordered_json("") : asOrdered(v);
    };

    ordered_json o = ordered_json::object();
    o["v"] = "2";
    o["ps"] = orEmpty(record, "name");
    o["add"] = P::text(P::field(record, "host")).toStdString();
    o["port"] = P::text(P::field(record, "port")).toStdString();
    o["id"] = uuid.toStdString();
    o["aid"] = "0";
    o["scy"] = "auto";
    o["net"] = network.toStdString();
    o["type"] = "none";
    o["host"] = "";
    o["path"] = "";
    o["tls"] = tls ? "tls" : "";
    o["fp"] = "chrome";

    if (tls) {
        const json tlsSettings = P::tlsSettings(record);
        const json &insecure = P::firstOf(tlsSettings, {"allow_insecure", "allowInsecure"});
        o["allowInsecure"] = insecure.is_null() ? 0 : P::parseInt(P::text(insecure)).value_or(0);
        const json &sni = P::firstOf(tlsSettings, {"server_name", "serverName"});
        o["sni"] = sni.is_null() ? ordered_json("") : asOrdered(sni);
    }

    const json settings = P::nestedMap(record, {"networkSettings", "network_settings"}).value_or(json::object());
    if (network == QLatin1String("tcp")) {
        const json &header = P::field(settings, "header");
        if (header.is_object() && P::field(header, "type") == "http") {
            o["type"] = "http";
            const json &request = P::field(header, "request");
            if (request.is_object()) {
                const json &hosts = P::field(P::field(request, "headers"), "Host");
                if (hosts.is_array() && !hosts.empty()) o["host"] = asOrdered(hosts[0]);
                const json &paths = P::field(request, "path");
                if (paths.is_array() && !paths.empty()) o["path"] = asOrdered(paths[0]);
            }
        }
    } else if (network == QLatin1String("ws")) {
        o["path"] = orEmpty(settings, "path");
        const json &headers = P::field(settings, "headers");
        if (headers.is_object()) o["host"] = orEmpty(headers, "Host");
        if (P::present(settings, "security")) o["scy"] = asOrdered(P::field(settings, "security"));
    } else if (network == QLatin1String("grpc")) {
        o["path"] = orEmpty(settings, "serviceName");
    } else if (network == QLatin1String("kcp")) {
        if (P::present(settings, "seed")) o["path"] = asOrdered(P::field(settings, "seed"));
        const json &header = P::field(settings, "header");
        if (header.is_object()) {
            const json &type = P::field(header, "type");
            o["type"] = type.is_null() ? ordered_json("none") : asOrdered(type);
        }
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        o["path"] = orEmpty(settings, "path");
        o["host"] = orEmpty(settings, "host");
        if (network == QLatin1String("xhttp")) {
            const json &mode = P::field(settings, "mode");
            o["mode"] = mode.is_null() ? ordered_json("auto") : asOrdered(mode);
            if (P::present(settings, "extra")) o["extra"] = P::field(settings, "extra").dump();
        }
    }
    return encodeLink(o);
}

QString Vmess::_buildUriXboard(const QString &uuid, const json &record) {
    const json s = XboardHelpers::settings(record);
    const json &networkValue = P::field(s, "network");
    const QString network = networkValue.is_null() ? QStringLiteral("tcp") : P::text(networkValue);
    const bool tls = tlsOn(P::field(s, "tls"));

    ordered_json o = ordered_json::object();
    o["v"] = "2";
    o["ps"] = P::text(P::field(record, "name")).toStdString();
    o["add"] = P::text(P::field(record, "host")).toStdString();
    o["port"] = P::text(P::field(record, "port")).toStdString();
    o["id"] = XboardHelpers::credential(uuid, record).toStdString();
    o["aid"] = "0";
    o["net"] = network.toStdString();
    o["type"] = "none";
    o["host"] = "";
    o["path"] = "";
    o["tls"] = tls ? "tls" : "";

    const json tlsSettings = XboardHelpers::subMap(s, "tls_settings");
    if (P::present(tlsSettings, "server_name")) o["sni"] = asOrdered(P::field(tlsSettings, "server_name"));
    if (const auto fp = XboardHelpers::fingerprint(P::field(s, "utls"))) o["fp"] = fp->toStdString();

    const json ns = XboardHelpers::subMap(s, "network_settings");
    const auto setIfPresent = [&](const char *target, const json &map, const char *key) {
        if (P::present(map, key)) o[target] = asOrdered(P::field(map, key));
    };
    const auto hostOrRecord = [&]() -> ordered_json {
        if (P::present(ns, "host")) return asOrdered(P::field(ns, "host"));
        if (P::present(record, "host")) return asOrdered(P::field(record, "host"));
        return "";
    };
    if (network == QLatin1String("tcp")) {
        const json &header = P::field(ns, "header");
        if (header.is_object()) {
            const json &typeValue = P::field(header, "type");
            const QString type = typeValue.is_null() ? QStringLiteral("none") : P::text(typeValue);
            if (type != QLatin1String("none")) {
                o["type"] = asOrdered(typeValue);
                const json &request = P::field(header, "request");
                if (request.is_object()) {
                    const json &paths = P::field(request, "path");
                    o["path"] = paths.is_array() && !paths.empty() ? asOrdered(paths[0]) : ordered_json("/");
                    const json &headers = P::field(request, "headers");
                    const json &hosts = P::field(headers, "Host");
                    if (headers.is_object() && hosts.is_array() && !hosts.empty()) o["host"] = asOrdered(hosts[0]);
                }
            }
        }
    } else if (network == QLatin1String("ws")) {
        o["type"] = "ws";
        setIfPresent("path", ns, "path");
        const json &headers = P::field(ns, "headers");
        if (headers.is_object()) setIfPresent("host", headers, "Host");
    } else if (network == QLatin1String("grpc")) {
        o["type"] = "grpc";
        setIfPresent("path", ns, "serviceName");
    } else if (network == QLatin1String("h2")) {
        o["net"] = "h2";
        o["type"] = "h2";
        setIfPresent("path", ns, "path");
        if (P::present(ns, "host")) o["host"] = P::joinHosts(P::field(ns, "host")).toStdString();
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        o["net"] = network.toStdString();
        o["type"] = network.toStdString();
        setIfPresent("path", ns, "path");
        o["host"] = hostOrRecord();
        if (network == QLatin1String("xhttp")) {
            o["mode"] = P::present(ns, "mode") ? asOrdered(P::field(ns, "mode")) : ordered_json("auto");
            const json &extra = P::field(ns, "extra");
            if (extra.is_object() && !extra.empty()) o["extra"] = extra.dump();
        }
    }
    return encodeLink(o);
}

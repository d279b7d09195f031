#include "services/singbox/protocols/protocol_utils.h"

#include "config.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <cstring>

using nlohmann::json;

namespace {

std::optional<std::optional<QString>> &backendOverride() {
    static std::optional<std::optional<QString>> value;
    return value;
}

const json &nullJson() {
    static const json n;
    return n;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<QString> strictUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return out;
}

QString percentEncode(const QString &text, const char *keep, bool spaceAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::strchr(keep, c) != nullptr)) {
            out.append(char(c));
        } else if (c == ' ' && spaceAsPlus) {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

bool validIpv6(const QString &s) {
    if (s.isEmpty() || !s.contains(QLatin1Char(':'))) return false;
    for (const QChar c : s) {
        const char a = c.toLatin1();
        if (!(hexValue(a) >= 0 || a == ':' || a == '.')) return false;
    }
    return true;
}

bool validRegName(const QString &s) {
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u == 0x7F) return false;
        switch (u) {
        case '<': case '>': case '"': case '{': case '}': case '|': case '\\': case '^': case '`':
        case '[': case ']': case '/': case '?': case '#': case '@':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// QueryMap

void QueryMap::set(const QString &key, json value) {
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

bool QueryMap::contains(const QString &key) const {
    for (const auto &entry : m_entries)
        if (entry.first == key) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Reading

std::optional<QString> ProtoUtils::decodeBase64Flex(const QString &input) {
    QByteArray s = input.trimmed().toLatin1();
    // toLatin1 turns characters outside Latin-1 into '?', which the check below rejects.
    for (char &c : s) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (s.size() % 4 != 0) s.append('=');
    // Padding only at the end, at most two characters of it.
    qsizetype pad = 0;
    while (pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
    if (pad > 2) return std::nullopt;
    for (qsizetype i = 0; i < s.size() - pad; ++i) {
        const char c = s[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(s, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return strictUtf8(*decoded);
}

std::optional<QString> ProtoUtils::percentDecode(const QString &text, bool plusAsSpace) {
    if (!text.contains(QLatin1Char('%')) && !(plusAsSpace && text.contains(QLatin1Char('+')))) return text;
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '%') {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const int hi = hexValue(bytes[i + 1]);
            const int lo = hexValue(bytes[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.append(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.append(' ');
        } else {
            out.append(c);
        }
    }
    return strictUtf8(out);
}

QString ProtoUtils::decodeUserInfo(const QString &text) { return percentDecode(text, false).value_or(text); }

bool ProtoUtils::flag(const json &value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() == 1.0;
    if (value.is_string()) {
        const QString t = qstr(value.get<std::string>());
        return t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

std::optional<std::pair<QString, int>> ProtoUtils::parseHostPort(const QString &authority) {
    QString host;
    QString portText;
    bool hasPort = false;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0) return std::nullopt;
        host = authority.mid(1, close - 1);
        if (!validIpv6(host)) return std::nullopt;
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) return std::nullopt;
            portText = rest.mid(1);
            hasPort = true;
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = authority.left(colon);
            portText = authority.mid(colon + 1);
            hasPort = true;
            if (host.contains(QLatin1Char(':'))) return std::nullopt;  // IPv6 without brackets
        } else {
            host = authority;
        }
        if (!validRegName(host)) return std::nullopt;
    }
    int port = 0;
    if (hasPort && !portText.isEmpty()) {
        if (portText.size() > 5) return std::nullopt;
        for (const QChar c : portText)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        port = portText.toInt();
        if (port > 65535) return std::nullopt;
    }
    return std::make_pair(host.toLower(), port);
}

std::optional<ShareUri> ProtoUtils::splitUri(const QString &link) {
    const qsizetype schemeEnd = link.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0) return std::nullopt;
    QString rest = link.mid(schemeEnd + 3);
    ShareUri uri;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        uri.hasFragment = true;
        uri.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        uri.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) rest.truncate(slash);  // the path is not read
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        uri.userInfo = rest.left(at);
        rest = rest.mid(at + 1);
    }
    const auto hostPort = parseHostPort(rest);
    if (!hostPort) return std::nullopt;
    uri.host = hostPort->first;
    uri.port = hostPort->second;
    return uri;
}

std::optional<QHash<QString, QString>> ProtoUtils::parseQuery(const QString &query) {
    QHash<QString, QString> out;
    if (query.isEmpty()) return out;
    for (const QString &item : query.split(QLatin1Char('&'))) {
        if (item.isEmpty()) continue;
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq == 0) continue;
        const auto key = percentDecode(eq < 0 ? item : item.left(eq), true);
        if (!key) return std::nullopt;
        if (eq < 0) {
            out.insert(*key, QString());
            continue;
        }
        const auto value = percentDecode(item.mid(eq + 1), true);
        if (!value) return std::nullopt;
        out.insert(*key, *value);
    }
    return out;
}

std::optional<LinkParts> ProtoUtils::readLink(const QString &link, int defaultPort) {
    const auto uri = splitUri(link);
    if (!uri || uri->host.isEmpty()) return std::nullopt;
    LinkParts parts;
    parts.address = uri->host;
    parts.port = uri->port != 0 ? uri->port : defaultPort;
    parts.credential = decodeUserInfo(uri->userInfo);
    if (parts.credential.isEmpty()) return std::nullopt;
    const auto name = percentDecode(uri->fragment, false);
    if (!name) return std::nullopt;
    parts.name = *name;
    auto query = parseQuery(uri->query);
    if (!query) return std::nullopt;
    parts.query = std::move(*query);
    return parts;
}

json ProtoUtils::queryValue(const QHash<QString, QString> &query, const char *key) {
    const auto it = query.constFind(QLatin1String(key));
    if (it == query.constEnd()) return nullptr;
    return str(*it);
}

json ProtoUtils::queryValueOr(const QHash<QString, QString> &query, const char *key, json fallback) {
    json value = queryValue(query, key);
    return value.is_null() ? fallback : value;
}

bool ProtoUtils::queryIsTrue(const QHash<QString, QString> &query, const char *key) {
    const json value = queryValue(query, key);
    return value == "1" || value == "true";
}

NodeRecord ProtoUtils::linkNode(const char *protocol, const LinkParts &parts, json raw) {
    return node(protocol, parts.name, parts.address, parts.port, std::move(raw));
}

NodeRecord ProtoUtils::node(const char *protocol, const QString &name, const QString &address, qint64 port, json raw) {
    NodeRecord record = json::object();
    record["protocol"] = protocol;
    record["name"] = str(name);
    record["address"] = str(address);
    record["port"] = port;
    record["rawConfig"] = std::move(raw);
    return record;
}

QString ProtoUtils::redactLink(const QString &link) {
    const qsizetype i = link.indexOf(QLatin1String("://"));
    if (i < 0) return QStringLiteral("***");
    return link.left(i + 3) + QStringLiteral("***");
}

// ---------------------------------------------------------------------------
// JSON reads

bool ProtoUtils::present(const json &map, const char *key) { return !field(map, key).is_null(); }

const json &ProtoUtils::firstOf(const json &map, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        const json &v = field(map, k);
        if (!v.is_null()) return v;
    }
    return nullJson();
}

QString ProtoUtils::textOrNull(const json &value) {
    if (value.is_null()) return QStringLiteral("null");
    return text(value);
}

QString ProtoUtils::joinHosts(const json &value) {
    if (!value.is_array()) return text(value);
    QStringList parts;
    for (const json &v : value) parts.append(text(v));
    return parts.join(QLatin1Char(','));
}

// ---------------------------------------------------------------------------
// Writing

QString ProtoUtils::componentEncode(const QString &t) { return percentEncode(t, "-_.!~*'()", false); }

QString ProtoUtils::queryEncode(const QString &t) { return percentEncode(t, "-._~", true); }

QString ProtoUtils::base64UrlNoPad(const QString &t) {
    return QString::fromLatin1(t.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ProtoUtils::buildQuery(const QueryMap &map) {
    QString out;
    for (const auto &[key, value] : map.entries()) {
        if (value.is_null()) continue;
        const QString v = text(value);
        if (v.isEmpty()) continue;
        if (!out.isEmpty()) out += QLatin1Char('&');
        out += queryEncode(key) + QLatin1Char('=') + queryEncode(v);
    }
    return out;
}

QString ProtoUtils::formatHost(const QString &host) {
    if (!host.isEmpty() && !host.startsWith(QLatin1Char('[')) && host.count(QLatin1Char(':')) > 1)
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

std::optional<json> ProtoUtils::nestedMap(const json &record, std::initializer_list<const char *> keys) {
    for (const char *k : keys) {
        const json &v = field(record, k);
        if (v.is_object()) return v;
    }
    return std::nullopt;
}

void ProtoUtils::configureNetworkSettings(const json &record, QueryMap &query) {
    const QString network = text(field(record, "network"));
    const json settings = nestedMap(record, {"network_settings", "networkSettings"}).value_or(json::object());
    const auto orEmpty = [&](const char *key) -> json {
        const json &v = field(settings, key);
        return v.is_null() ? json("") : v;
    };
    if (network == QLatin1String("tcp")) {
        const json &header = field(settings, "header");
        if (header.is_object() && field(header, "type") == "http") {
            query.set(QStringLiteral("headerType"), "http");
            const json &request = field(header, "request");
            if (request.is_object()) {
                const json &headers = field(request, "headers");
                if (headers.is_object()) {
                    const json &hosts = field(headers, "Host");
                    query.set(QStringLiteral("host"), hosts.is_array() && !hosts.empty() ? hosts[0] : json(""));
                }
                const json &paths = field(request, "path");
                query.set(QStringLiteral("path"), paths.is_array() && !paths.empty() ? paths[0] : json(""));
            }
        }
    } else if (network == QLatin1String("ws")) {
        query.set(QStringLiteral("path"), orEmpty("path"));
        const json &headers = field(settings, "headers");
        if (headers.is_object()) {
            const json &host = field(headers, "Host");
            query.set(QStringLiteral("host"), host.is_null() ? json("") : host);
        }
    } else if (network == QLatin1String("grpc")) {
        query.set(QStringLiteral("serviceName"), orEmpty("serviceName"));
    } else if (network == QLatin1String("kcp")) {
        const json &header = field(settings, "header");
        if (header.is_object()) {
            const json &type = field(header, "type");
            query.set(QStringLiteral("headerType"), type.is_null() ? json("none") : type);
        }
        if (present(settings, "seed")) query.set(QStringLiteral("seed"), field(settings, "seed"));
    } else if (network == QLatin1String("httpupgrade") || network == QLatin1String("xhttp")) {
        query.set(QStringLiteral("path"), orEmpty("path"));
        query.set(QStringLiteral("host"), orEmpty("host"));
        if (network == QLatin1String("xhttp")) {
            const json &mode = field(settings, "mode");
            query.set(QStringLiteral("mode"), mode.is_null() ? json("auto") : mode);
            if (present(settings, "extra")) query.set(QStringLiteral("extra"), field(settings, "extra").dump());
        }
    }
}

QString ProtoUtils::buildUriString(const QString &id, const json &record, const QueryMap &query) {
    return buildLink("vless", id, record, query);
}

QString ProtoUtils::buildLink(const char *scheme, const QString &credential, const json &record, const QueryMap &query,
                              const char *separator) {
    return QString::fromLatin1(scheme) + QStringLiteral("://") + componentEncode(credential) + QLatin1Char('@') +
           formatHost(text(field(record, "host"))) + QLatin1Char(':') + text(field(record, "port")) +
           QLatin1String(separator) + buildQuery(query) + QLatin1Char('#') + componentEncode(text(field(record, "name")));
}

json ProtoUtils::tlsSettings(const json &record) {
    return nestedMap(record, {"tls_settings", "tlsSettings"}).value_or(json::object());
}

json ProtoUtils::fieldOr(const json &map, const char *key, const json &fallbackMap, const char *fallbackKey) {
    const json &value = field(map, key);
    return value.is_null() ? field(fallbackMap, fallbackKey) : value;
}

void ProtoUtils::addWsPathAndHost(const json &settings, QueryMap &query) {
    if (present(settings, "path")) query.set(QStringLiteral("path"), field(settings, "path"));
    const json &headers = field(settings, "headers");
    if (headers.is_object() && present(headers, "Host")) query.set(QStringLiteral("host"), field(headers, "Host"));
}

void ProtoUtils::addXhttpExtras(const json &settings, QueryMap &query) {
    query.set(QStringLiteral("mode"), present(settings, "mode") ? field(settings, "mode") : json("auto"));
    const json &extra = field(settings, "extra");
    if (extra.is_object() && !extra.empty()) query.set(QStringLiteral("extra"), extra.dump());
}

void ProtoUtils::addEch(const json &tls, QueryMap &query) {
    const json &ech = field(tls, "ech");
    if (ech.is_null() || text(ech).isEmpty()) return;
    const QString mode = text(ech);
    if (mode == QLatin1String("cloudflare")) {
        query.set(QStringLiteral("ech"), "cloudflare-ech.com+https://1.1.1.1/dns-query");
    } else if (mode == QLatin1String("custom")) {
        const json &cfg = field(tls, "ech_config");
        if (cfg.is_null()) return;
        if (cfg.is_array()) query.set(QStringLiteral("ech"), cfg.empty() ? json("") : cfg[0]);
        else query.set(QStringLiteral("ech"), cfg);
    }
}

// ---------------------------------------------------------------------------
// Backend

bool ProtoUtils::isXboardBackend() {
    const std::optional<QString> value = backendOverride() ? *backendOverride() : config(QStringLiteral("backend_type"));
    return value && *value == QLatin1String("XBoard");
}

void ProtoUtils::setBackendTypeForTesting(std::optional<QString> value) { backendOverride() = std::move(value); }

void ProtoUtils::resetBackendTypeForTesting() { backendOverride().reset(); }

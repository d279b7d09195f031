#include "services/singbox/protocols/shadowsocks.h"

#include "services/singbox/protocols/xboard_helpers.h"

#include <QCryptographicHash>
#include <QStringList>

using nlohmann::json;
using P = ProtoUtils;

std::optional<NodeRecord> Shadowsocks::parseUri(const QString &link) {
    try {
        const QString rest = link.mid(5);
        const qsizetype hash = rest.indexOf(QLatin1Char('#'));
        const QString body = hash >= 0 ? rest.left(hash) : rest;
        const qsizetype question = body.indexOf(QLatin1Char('?'));
        const QString head = question >= 0 ? body.left(question) : body;

        QString userInfo;
        QString address;
        if (head.contains(QLatin1Char('@'))) {
            const qsizetype at = head.lastIndexOf(QLatin1Char('@'));
            userInfo = head.left(at);
            address = head.mid(at + 1);
        } else {
            const auto decoded = P::decodeBase64Flex(head);
            if (!decoded || !decoded->contains(QLatin1Char('@'))) return std::nullopt;
            const qsizetype at = decoded->lastIndexOf(QLatin1Char('@'));
            userInfo = decoded->left(at);
            address = decoded->mid(at + 1);
        }

        const QString credentials = userInfo.contains(QLatin1Char(':'))
                                        ? P::decodeUserInfo(userInfo)
                                        : P::decodeBase64Flex(userInfo).value_or(QString());
        const QStringList items = credentials.split(QLatin1Char(':'));
        if (items.size() < 2) return std::nullopt;
        const QString method = items.first();
        const QString password = items.mid(1).join(QLatin1Char(':'));

        const qsizetype slash = address.indexOf(QLatin1Char('/'));
        const auto hostPort = P::parseHostPort(slash >= 0 ? address.left(slash) : address);
        if (!hostPort || hostPort->first.isEmpty()) return std::nullopt;

        const auto query = P::parseQuery(question >= 0 ? body.mid(question + 1) : QString());
        if (!query) return std::nullopt;
        json plugin = nullptr;
        json pluginOpts = nullptr;
        const auto pluginIt = query->constFind(QStringLiteral("plugin"));
        if (pluginIt != query->constEnd()) {
            const QStringList parts = pluginIt->split(QLatin1Char(';'));
            plugin = P::str(parts.first());
            if (parts.size() > 1) pluginOpts = P::str(parts.mid(1).join(QLatin1Char(';')));
        }

        QString name;
        const qsizetype lastHash = link.lastIndexOf(QLatin1Char('#'));
        if (lastHash >= 0) {
            const auto decodedName = P::percentDecode(link.mid(lastHash + 1), false);
            if (!decodedName) return std::nullopt;
            name = *decodedName;
        }

        json raw = json::object();
        raw["method"] = P::str(method);
        raw["password"] = P::str(password);
        raw["plugin"] = plugin;
        raw["plugin_opts"] = pluginOpts;

        return P::node("shadowsocks", name, hostPort->first, hostPort->second != 0 ? hostPort->second : 8388,
                       std::move(raw));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Shadowsocks::buildUri(const QString &uuid, const json &record) {
    return P::isXboardBackend() ? _buildUriXboard(uuid, record) : _buildUriV2Board(uuid, record);
}

QString Shadowsocks::derivePassword(const QString &cipher, const QString &uuid, const json &createdAt) {
    if (uuid.isEmpty()) return {};
    if (!cipher.contains(QLatin1String("2022-blake3"))) return uuid;
    const int n = cipher == QLatin1String("2022-blake3-aes-128-gcm") ? 16 : 32;
    const QByteArray digest =
        QCryptographicHash::hash(P::text(createdAt).toUtf8(), QCryptographicHash::Md5).toHex();
    const QString serverKey = QString::fromLatin1(digest.left(n).toBase64());
    const QString userKey = QString::fromLatin1(uuid.left(n).toUtf8().toBase64());
    return serverKey + QLatin1Char(':') + userKey;
}

namespace {

QString head(const QString &cipher, const QString &password, const json &record) {
    return QStringLiteral("ss://") + P::base64UrlNoPad(cipher + QLatin1Char(':') + password) + QLatin1Char('@') +
           P::formatHost(P::text(P::field(record, "host"))) + QLatin1Char(':') + P::text(P::field(record, "port"));
}

QString cipherOf(const json &map) {
    const json &cipher = P::field(map, "cipher");
    return cipher.is_null() ? QStringLiteral("aes-256-gcm") : P::text(cipher);
}

} // namespace

QString Shadowsocks::_buildUriV2Board(const QString &uuid, const json &record) {
    const QString cipher = cipherOf(record);
    QString link = head(cipher, derivePassword(cipher, uuid, P::field(record, "created_at")), record);
    if (P::text(P::field(record, "obfs")) == QLatin1String("http")) {
        link += QStringLiteral("?plugin=obfs-local;obfs=http;obfs-host=") +
                P::queryEncode(P::text(P::field(record, "obfs-host"))) + QStringLiteral(";path=") +
                P::queryEncode(P::text(P::field(record, "obfs-path")));
    } else if (P::text(P::field(record, "network")) == QLatin1String("http")) {
        const json settings = P::nestedMap(record, {"network_settings", "networkSettings"}).value_or(json::object());
        const QString host = P::text(P::field(settings, "Host"));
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
    if (!plugin.isEmpty() && !options.isEmpty())
        link += QStringLiteral("/?plugin=") + P::queryEncode(plugin) + QLatin1Char(';') + P::queryEncode(options);
    return link + QLatin1Char('#') + P::componentEncode(P::text(P::field(record, "name")));
}

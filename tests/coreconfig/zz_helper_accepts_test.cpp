// The privileged helper takes a configuration only in the shape this builder writes.
// Every document the builder makes must pass the helper's check unchanged: the
// documents of the whole suite (this file sorts after the others that record theirs)
// and a matrix of every protocol, transport, TLS, REALITY and uTLS choice with chained
// proxies, routing rules, LAN sharing and TUN. A builder change the helper would refuse
// fails here.
#include "coreconfig_support.h"
#include "support/test_env.h"

#include "helper/config_shape.h"
#include "helper/core_config.h"
#include "services/singbox/singbox_subscription.h"

#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

using namespace coreconfig_test;

namespace {

// The payload of such a link is the whole JSON object in standard Base64, which is plain ASCII, so
// fromLatin1 loses nothing.
QString vmessLink(const Json &fields) {
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(fields.dump()).toBase64());
}

// Uses the URL alphabet without padding, because the result stands before the "@" of a link, where
// "+", "/" and "=" could be misread.
QString ssUserInfo(const char *methodAndPassword) {
    return QString::fromLatin1(QByteArray(methodAndPassword).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Share links of every protocol with each transport, TLS, REALITY, uTLS and plugin
// choice the link parsers read.
NodeList linkNodes() {
    // The variants below patch this plain TCP record, so each one names only what differs. Port
    // and "aid" are texts here, while the gRPC variant gives "aid" as the number 4, so both forms
    // are read.
    const Json vmess = {{"v", "2"}, {"ps", "vm"}, {"add", "vm.example.com"}, {"port", "443"}, {"id", kUuid1},
                        {"aid", "0"}, {"scy", "auto"}, {"net", "tcp"}, {"type", "none"}, {"host", ""},
                        {"path", ""}, {"tls", ""}};
    const QString uuid1 = QString::fromLatin1(kUuid1), uuid2 = QString::fromLatin1(kUuid2);
    const QString realityKey = QString::fromLatin1(kRealityKey);
    // In some links "%2F" is an encoded slash, although arg() could take its "%2" for a
    // placeholder. A single arg() call replaces only the lowest number, here "%1", so the slash
    // survives. A second argument for such a link would end up in its path.
    const QStringList links = {
        vmessLink(vmess),
        vmessLink(patched(vmess, {{"ps", "vm-ws-tls"}, {"net", "ws"}, {"host", "cdn.example.com"}, {"path", "/ws"},
                                  {"tls", "tls"}, {"sni", "sni.example.com"}, {"alpn", "h2,http/1.1"}, {"fp", "chrome"}})),
        vmessLink(patched(vmess, {{"ps", "vm-http"}, {"type", "http"}, {"host", "a.example.com,b.example.com"},
                                  {"path", "/h"}})),
        vmessLink(patched(vmess, {{"ps", "vm-h2"}, {"net", "h2"}, {"host", "h2.example.com"}, {"path", "/h2"},
                                  {"tls", "tls"}})),
        vmessLink(patched(vmess, {{"ps", "vm-grpc"}, {"net", "grpc"}, {"path", "svc"}, {"tls", "tls"}, {"aid", 4}})),
        QStringLiteral("vless://%1@vl.example.com:443?type=tcp&security=reality&sni=www.example.com&fp=chrome"
                       "&pbk=%2&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision#vl-reality")
            .arg(uuid1, realityKey),
        QStringLiteral("vless://%1@vl.example.com:443?type=ws&security=tls&sni=s.example.com&host=h.example.com"
                       "&path=%2Fws&fp=firefox&alpn=h2#vl-ws")
            .arg(uuid2),
        QStringLiteral("vless://%1@vl.example.com:443?type=grpc&security=tls&serviceName=grpc-svc&allowInsecure=1#vl-grpc")
            .arg(uuid2),
        QStringLiteral("vless://%1@vl.example.com:443?type=http&security=tls&host=a.example.com&path=%2Fh#vl-h2")
            .arg(uuid2),
        QStringLiteral("vless://%1@vl.example.com:80?type=tcp&security=none#vl-plain").arg(uuid2),
        QStringLiteral("vless://%1@vl.example.com:443?type=tcp&security=tls&fp=#vl-tls-no-fp").arg(uuid1),
        QStringLiteral("trojan://tj-pass@tj.example.com:443?allowInsecure=1&sni=tj.example.com#tj"),
        QStringLiteral("trojan://tj-pass@tj.example.com:443?type=ws&host=cdn.example.com&path=%2Ft#tj-ws"),
        QStringLiteral("trojan://tj-pass@tj.example.com:443?type=grpc&serviceName=tg#tj-grpc"),
        QStringLiteral("ss://%1@ss.example.com:8388#ss").arg(ssUserInfo("aes-256-gcm:ss-pass")),
        QStringLiteral("ss://%1@ss.example.com:8388?plugin=obfs-local;obfs=http;obfs-host=o.example.com#ss-obfs")
            .arg(ssUserInfo("chacha20-ietf-poly1305:ss-pass")),
        QStringLiteral("ss://%1@ss.example.com:443?plugin=v2ray-plugin;tls;host=v.example.com;path=%2Fv#ss-v2ray")
            .arg(ssUserInfo("aes-128-gcm:ss-pass")),
        QStringLiteral("hysteria2://hy-pass@hy.example.com:443/?sni=hy.example.com&obfs=salamander&obfs-password=o"
                       "&mport=20000-30000#hy-hop"),
        QStringLiteral("hy2://hy-pass@hy.example.com:443/?insecure=1#hy-plain"),
        QStringLiteral("anytls://any-pass@any.example.com:443/?sni=any.example.com&fp=safari&insecure=1#any"),
        QStringLiteral("anytls://any-pass@any.example.com:443/?security=reality&sni=r.example.com&pbk=%1&sid=ab#any-reality")
            .arg(realityKey),
    };
    return SingboxSubscription::parseNodesFromSubscriptionText(links.join(u'\n'));
}

// The helper's reading and check of one document: nothing, or its refusal.
std::optional<std::string> helperRefusal(const QString &document) {
    rw::ConfigJson doc;
    // A filled result is an error text and ends the check here; the shape is looked at only after
    // doc has been read successfully.
    if (auto error = rw::parseConfigText(document.toStdString(), doc)) return error;
    return rw::checkConfigShape(doc);
}

// ASSERT_TRUE leaves only this function, so a test that calls it records the failure but goes on.
// The file is closed on return, so its content can be read back at once.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

} // namespace

TEST(HelperAcceptsTheBuildersDocuments, EveryDocumentOfTheSuite) {
    // Built again here so that the test also has documents when it is run alone.
    for (const auto &c : goldenCases()) buildDocument("golden_" + c.name, c.nodes, c.options);
    // Other tests of the suite may have recorded more, so the golden cases are only the lower
    // limit. Without this check an empty collection would pass the loop below.
    ASSERT_GE(generatedDocuments().size(), goldenCases().size());
    for (const auto &[name, text] : generatedDocuments()) EXPECT_EQ(helperRefusal(text), std::nullopt) << name;
}

// Every protocol and option, in every mode, goes through the helper's whole preparation
// from a real support folder: the copy is the document with only its files pointed into
// the helper's folder.
TEST(HelperAcceptsTheBuildersDocuments, EveryProtocolOptionAndModeFromARealSupportFolder) {
    QTemporaryDir dir;
    // Resolves links in the path, as some systems reach their temporary folder through one.
    // canonicalPath() gives an empty text for a folder that does not exist, so it is applied to
    // the existing parent and the new name is added afterwards.
    const QString support = QDir(dir.path()).canonicalPath() + QStringLiteral("/support");
    const std::string work = (dir.path() + QStringLiteral("/helper.work")).toStdString();
    QDir().mkpath(support);
    // A hexadecimal escape takes in every hex digit that follows. "\x01" ends correctly here
    // because "g" is not one; a name starting with a to f would become part of the escape.
    writeBytes(support + QStringLiteral("/geoip-cn.srs"), "SRS\x01geoip");
    writeBytes(support + QStringLiteral("/geosite-cn.srs"), "SRS\x01geosite");

    Json nodes = Json::array();
    for (const NodeRecord &node : linkNodes()) nodes.push_back(node);
    // One node for each link above. A link that the parser dropped would otherwise quietly shrink
    // the matrix, so this number has to change with the list.
    ASSERT_EQ(nodes.size(), 21u);
    for (const auto &node : protocolNodes()) nodes.push_back(node);
    const DocCase user = goldenCases()[1]; // routing rules and chained proxies of every kind

    int built = 0;
    for (const bool tun : {false, true}) {
        for (const bool lan : {false, true}) {
            for (const bool withUserEntries : {false, true}) {
                SingboxBuildOptions options = baseOptions();
                // The rule-set paths in the document then lead to the two files written above,
                // which the preparation has to read.
                options.workDir = support;
                options.tunMode = tun;
                options.allowLan = lan;
                // Tied to the user entries instead of getting a loop of its own: both values are
                // covered with 8 builds where a fourth loop would need 16.
                options.showRegionGroups = !withUserEntries;
                if (tun) options.cachePath = support + QStringLiteral("/cache-2.db");
                if (withUserEntries) {
                    options.routingRules = user.options.routingRules;
                    options.chainProxies = user.options.chainProxies;
                }
                // The chained proxies' detours name nodes of the golden list.
                Json list = nodes;
                // list is a new copy in every round, so these nodes do not pile up. They are added
                // even without user entries, which keeps the node list the same in all rounds.
                for (const auto &node : user.nodes) list.push_back(node);
                const QByteArray text = SingboxConfigBuilder::buildConfigForNodes(list, options);
                SCOPED_TRACE(QStringLiteral("tun %1 lan %2 user entries %3").arg(tun).arg(lan).arg(withUserEntries).toStdString());
                // Checked before the preparation, so that a refused shape is told apart from
                // trouble with the files.
                ASSERT_EQ(helperRefusal(QString::fromUtf8(text)), std::nullopt);

                writeBytes(support + QStringLiteral("/config.json"), text);
                // The user id is that of this process, which created the files in the support
                // folder.
                const auto prepared = rw::prepareCoreConfig((support + QStringLiteral("/config.json")).toStdString(),
                                                            rw::UserArea{support.toStdString(), ::getuid()}, work);
                // The error text is fetched only when the assertion fails. On success prepared
                // holds no string, and std::get would throw.
                ASSERT_TRUE(std::holds_alternative<rw::CoreConfig>(prepared)) << std::get<std::string>(prepared);
                const auto &files = std::get<rw::CoreConfig>(prepared).files;
                // The rule sets come first in document order and config.json last. Each copied
                // name is made of the position and the original file name, so position 0 and
                // geoip-cn.srs give rule-set-0-geoip-cn.srs.
                ASSERT_EQ(files.size(), 3u);
                EXPECT_EQ(files[0], std::make_pair(std::string("rule-set-0-geoip-cn.srs"), std::string("SRS\x01geoip")));
                EXPECT_EQ(files[1], std::make_pair(std::string("rule-set-1-geosite-cn.srs"), std::string("SRS\x01geosite")));
                // Starts from the builder's own document and changes just the three paths, so any
                // other difference in the helper's copy fails the comparison. Both sides are
                // parsed, so spacing does not matter.
                Json expected = Json::parse(text.toStdString());
                expected["experimental"]["cache_file"]["path"] = work + "/cache.db";
                expected["route"]["rule_set"][0]["path"] = work + "/rule-set-0-geoip-cn.srs";
                expected["route"]["rule_set"][1]["path"] = work + "/rule-set-1-geosite-cn.srs";
                EXPECT_EQ(files[2].first, "config.json");
                EXPECT_EQ(Json::parse(files[2].second), expected);
                ++built;
            }
        }
    }
    // Two values for each of three loops make 2 * 2 * 2 = 8, which shows that no combination was
    // skipped.
    EXPECT_EQ(built, 8);
}

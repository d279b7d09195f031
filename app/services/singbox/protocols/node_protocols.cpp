#include "services/singbox/protocols/node_protocols.h"

#include "services/singbox/protocols/anytls.h"
#include "services/singbox/protocols/hysteria2.h"
#include "services/singbox/protocols/shadowsocks.h"
#include "services/singbox/protocols/trojan.h"
#include "services/singbox/protocols/vless.h"
#include "services/singbox/protocols/vmess.h"
#include "services/singbox/utf8_text.h"

#include <algorithm>

namespace {

bool writeWireGuard(const OutboundInput &in, JsonTextWriter &w, std::string *skipReason) {
    using U = OutboundUtils;
    const OutboundJson &raw = in.raw;
    const std::string privateKey = U::textOr(raw, {"private-key", "privateKey"});
    const std::string peerKey = U::textOr(raw, {"public-key", "publicKey", "peer-public-key"});
    if (privateKey.empty() || peerKey.empty()) return U::skip(skipReason, "no key");
    w.beginObject();
    U::writeHead(w, "wireguard", in);
    if (const OutboundJson *address = U::firstPresent(raw, {"local-address", "address"})) w.key("local_address").value(*address);
    else w.key("local_address").value(OutboundJson::array({"10.0.0.2/32"}));
    w.key("private_key").string(privateKey);
    w.key("peer_public_key").string(peerKey);
    w.key("pre_shared_key").string(U::textOr(raw, {"pre-shared-key", "presharedKey"}));
    if (U::present(raw, "reserved")) w.key("reserved").value(raw["reserved"]);
    if (U::present(raw, "mtu")) w.key("mtu").value(raw["mtu"]);
    else w.key("mtu").number(1280);
    w.endObject();
    return true;
}

bool contains(const std::vector<std::string_view> &names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

namespace node_protocols {

const std::vector<NodeProtocol> &all() {
    static const std::vector<NodeProtocol> table{
        {{"vmess"}, {"vmess://"}, {"vmess"}, &Vmess::parseUriUtf8, &Vmess::buildUri, &Vmess::writeOutbound},
        {{"vless"}, {"vless://"}, {"vless"}, &Vless::parseUriUtf8, &Vless::buildUri, &Vless::writeOutbound},
        {{"trojan"}, {"trojan://"}, {"trojan"}, &Trojan::parseUriUtf8, &Trojan::buildUri, &Trojan::writeOutbound},
        {{"shadowsocks", "ss"}, {"ss://"}, {"shadowsocks", "ss"}, &Shadowsocks::parseUriUtf8, &Shadowsocks::buildUri,
         &Shadowsocks::writeOutbound},
        {{"hysteria2", "hy2"}, {"hysteria2://", "hy2://"}, {"hysteria", "hysteria2", "hy2"}, &Hysteria2::parseUriUtf8,
         &Hysteria2::buildUri, &Hysteria2::writeOutbound, &Hysteria2::hopsPorts},
        {{"anytls"}, {"anytls://"}, {"anytls"}, &AnyTls::parseUriUtf8, &AnyTls::buildUri, &AnyTls::writeOutbound},
        {{"wireguard", "wg"}, {}, {}, nullptr, nullptr, &writeWireGuard},
    };
    return table;
}

const NodeProtocol *forLink(std::string_view link) {
    for (const NodeProtocol &p : all())
        for (const std::string_view prefix : p.linkPrefixes)
            if (link.substr(0, prefix.size()) == prefix) return &p;
    return nullptr;
}

const NodeProtocol *forPanelType(const QString &type) {
    const std::string name = type.toStdString();
    for (const NodeProtocol &p : all())
        if (contains(p.panelTypes, name)) return &p;
    return nullptr;
}

const NodeProtocol &forRecord(const OutboundJson &node) {
    static const NodeProtocol fallback{{}, {}, {}, nullptr, nullptr, &Vless::writeFallbackOutbound};
    const std::string name = utf8::toLower(OutboundUtils::textOr(node, {"protocol"}, "vless"));
    for (const NodeProtocol &p : all())
        if (contains(p.recordNames, name)) return p;
    return fallback;
}

} // namespace node_protocols

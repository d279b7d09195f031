/*
 * Holds one static table of protocols, each entry joining names to function pointers, and three
 * lookups that scan it in order and return the first match. The entries live as long as the
 * program, so the returned pointers and references stay valid. forLink and forPanelType can come
 * back with nullptr; forRecord always returns an entry that can write or refuse an outbound.
 */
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

// WireGuard records (no link gives them, but stored or hand-made records may) are left
// out: the core takes WireGuard only as an endpoint, and the legacy outbound would make
// it refuse the whole document.
bool refuseWireGuard(const OutboundInput &, JsonTextWriter &, std::string *skipReason) {
    return OutboundUtils::skip(skipReason, "WireGuard is not supported");
}

bool contains(const std::vector<std::string_view> &names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

namespace node_protocols {

const std::vector<NodeProtocol> &all() {
    // Built once, on first use. Members an entry leaves out stay nullptr, such as ignoresPort for
    // all but Hysteria 2 and both link functions for WireGuard, so they need a test before a call.
    static const std::vector<NodeProtocol> table{
        {{"vmess"}, {"vmess://"}, {"vmess"}, &Vmess::parseUriUtf8, &Vmess::buildUri, &Vmess::writeOutbound},
        {{"vless"}, {"vless://"}, {"vless"}, &Vless::parseUriUtf8, &Vless::buildUri, &Vless::writeOutbound},
        {{"trojan"}, {"trojan://"}, {"trojan"}, &Trojan::parseUriUtf8, &Trojan::buildUri, &Trojan::writeOutbound},
        {{"shadowsocks", "ss"}, {"ss://"}, {"shadowsocks", "ss"}, &Shadowsocks::parseUriUtf8, &Shadowsocks::buildUri,
         &Shadowsocks::writeOutbound},
        {{"hysteria2", "hy2"}, {"hysteria2://", "hy2://"}, {"hysteria", "hysteria2", "hy2"}, &Hysteria2::parseUriUtf8,
         &Hysteria2::buildUri, &Hysteria2::writeOutbound, &Hysteria2::hopsPorts},
        {{"anytls"}, {"anytls://"}, {"anytls"}, &AnyTls::parseUriUtf8, &AnyTls::buildUri, &AnyTls::writeOutbound},
        {{"wireguard", "wg"}, {}, {}, nullptr, nullptr, &refuseWireGuard},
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
    // A missing or null name becomes "vless" and finds the full VLESS entry; the fallback is left
    // for names that are present but unknown, empty text included.
    const std::string name = utf8::toLower(OutboundUtils::textOr(node, {"protocol"}, "vless"));
    for (const NodeProtocol &p : all())
        if (contains(p.recordNames, name)) return p;
    return fallback;
}

} // namespace node_protocols

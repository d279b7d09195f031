#pragma once
// Every proxy protocol the client knows, one entry each: the "protocol" names of its node
// records, the share links it reads, the panel server types it writes links for, and the
// outbound it gives in the core's configuration. A new protocol is a class beside the
// others and one entry in this table.

#include "services/singbox/protocols/outbound_utils.h"
#include "services/singbox/protocols/protocol_utils.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

struct NodeProtocol {
    std::vector<std::string_view> recordNames;   // lower case; the first is the one records carry
    std::vector<std::string_view> linkPrefixes;  // e.g. "ss://"; none when no share link exists
    std::vector<std::string_view> panelTypes;    // "type" of panel server records, lower case
    std::optional<NodeRecord> (*parseUri)(std::string_view link) = nullptr;
    std::optional<QString> (*buildUri)(const QString &uuid, const nlohmann::json &record) = nullptr;
    OutboundWriter writeOutbound = nullptr;
    // true when the outbound leaves the record's single port unused (see Hysteria2::hopsPorts).
    bool (*ignoresPort)(const OutboundJson &raw) = nullptr;
};

namespace node_protocols {

const std::vector<NodeProtocol> &all();
// The protocol whose link prefix begins `link` (case-sensitive), or nullptr.
const NodeProtocol *forLink(std::string_view link);
// The protocol that writes links for a panel server of this type (lower case), or nullptr.
const NodeProtocol *forPanelType(const QString &type);
// The protocol of a node record's "protocol" (absent: "vless"), compared in lower case;
// a name no entry knows gets the fallback: a bare VLESS outbound.
const NodeProtocol &forRecord(const OutboundJson &node);

} // namespace node_protocols

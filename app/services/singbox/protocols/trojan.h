#pragma once
// Trojan: share links read into node records, links written from panel server records
// (V2Board family and XBoard), and the node's outbound in the core's configuration.

#include "services/singbox/protocols/outbound_utils.h"
#include "services/singbox/protocols/protocol_utils.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

class Trojan {
public:
    static std::optional<NodeRecord> parseUri(const QString &link);
    static std::optional<NodeRecord> parseUriUtf8(std::string_view link);  // the link's UTF-8 text
    // The node's outbound in the core's configuration (see OutboundWriter).
    static bool writeOutbound(const OutboundInput &in, JsonTextWriter &out, std::string *skipReason);
    // The builder of the configured backend.
    static std::optional<QString> buildUri(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriV2Board(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriXboard(const QString &uuid, const nlohmann::json &record);
};

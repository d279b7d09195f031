#pragma once
// Hysteria 2: share links ("hysteria2://" and "hy2://") read into node records, links
// written from panel server records (V2Board family and XBoard), and the node's outbound
// in the core's configuration.

#include "services/singbox/protocols/outbound_utils.h"
#include "services/singbox/protocols/protocol_utils.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

class Hysteria2 {
public:
    static std::optional<NodeRecord> parseUri(const QString &link);
    static std::optional<NodeRecord> parseUriUtf8(std::string_view link);  // the link's UTF-8 text
    // The node's outbound in the core's configuration (see OutboundWriter).
    static bool writeOutbound(const OutboundInput &in, JsonTextWriter &out, std::string *skipReason);
    // "first:last" ranges of a port-hopping text such as "20000-30000,443". Ranges the
    // core cannot read (a bound outside 0 to 65535) are dropped.
    static QStringList serverPortRanges(const OutboundJson &value);
    // true when the outbound hops over the record's port ranges: its single "port" (which
    // the panel picks anew in every answer) is then not used.
    static bool hopsPorts(const OutboundJson &raw);
    static std::optional<QString> buildUri(const QString &uuid, const nlohmann::json &record);
    // Nothing for a record of type "hysteria" whose version is 1 or no integer.
    static std::optional<QString> _buildUriV2Board(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriXboard(const QString &uuid, const nlohmann::json &record);
};

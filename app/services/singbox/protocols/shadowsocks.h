#pragma once
// Shadowsocks share links (SIP002 and the legacy Base64 form): reading them into node
// records and writing them from panel server records (V2Board family and XBoard).

#include "services/singbox/protocols/protocol_utils.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class Shadowsocks {
public:
    static std::optional<NodeRecord> parseUri(const QString &link);
    static std::optional<QString> buildUri(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriV2Board(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriXboard(const QString &uuid, const nlohmann::json &record);
    // The account password for a cipher: the uuid, or for SS-2022 ciphers a server key
    // derived from the creation time and a user key from the uuid.
    static QString derivePassword(const QString &cipher, const QString &uuid, const nlohmann::json &createdAt);
};

#pragma once
// Trojan share links: reading them into node records and writing them from panel server
// records (V2Board family and XBoard).

#include "services/singbox/protocols/protocol_utils.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class Trojan {
public:
    static std::optional<NodeRecord> parseUri(const QString &link);
    // The builder of the configured backend.
    static std::optional<QString> buildUri(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriV2Board(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriXboard(const QString &uuid, const nlohmann::json &record);
};

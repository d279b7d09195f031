#pragma once
// Hysteria 2 share links ("hysteria2://" and "hy2://"): reading them into node records
// and writing them from panel server records (V2Board family and XBoard).

#include "services/singbox/protocols/protocol_utils.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class Hysteria2 {
public:
    static std::optional<NodeRecord> parseUri(const QString &link);
    static std::optional<QString> buildUri(const QString &uuid, const nlohmann::json &record);
    // Nothing for a record of type "hysteria" whose version is 1 or no integer.
    static std::optional<QString> _buildUriV2Board(const QString &uuid, const nlohmann::json &record);
    static QString _buildUriXboard(const QString &uuid, const nlohmann::json &record);
};

#pragma once
// What a gift-card redemption granted, in the panel's dialect: V2Board answers a type
// and a value, XBoard a map of rewards.

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

struct GiftCardRedemption {
    enum class Dialect { v2board, xboard };
    Dialect dialect = Dialect::v2board;

    // V2Board: 1 balance (value in fen), 2 duration, 3 traffic, 4 traffic reset, 5 plan;
    // none when the data is no object or has no "type".
    std::optional<qint64> type;
    nlohmann::json value;
    // XBoard: the "rewards" value as sent ("plan_id", "plan_validity_days", "balance",
    // "device_limit", "expire_days", "transfer_enable", "reset_package").
    nlohmann::json rewards;

    // Throws models::RecordTypeError when a V2Board "type" is present and not a number.
    static GiftCardRedemption fromJson(Dialect dialect, const nlohmann::json &data);
};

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
    // read leniently (4 or "4"); none when the data is no object or its "type" is
    // missing or no whole number.
    std::optional<qint64> type;
    nlohmann::json value;
    // XBoard: the "rewards" value as sent ("plan_id", "plan_validity_days", "balance",
    // "device_limit", "expire_days", "transfer_enable", "reset_package").
    nlohmann::json rewards;

    // Never fails.
    static GiftCardRedemption fromJson(Dialect dialect, const nlohmann::json &data);
};

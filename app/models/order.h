#pragma once
// The amounts of an order, in fen; each without a value when the panel gave none.

#include <nlohmann/json.hpp>

#include <QtGlobal>

#include <optional>

struct OrderDetail {
    std::optional<qint64> totalAmount;
    std::optional<qint64> balanceAmount;
    std::optional<qint64> surplusAmount;
    std::optional<qint64> refundAmount;
    std::optional<qint64> bounus; // the bonus amount; the panel spells the key "bounus"
    std::optional<qint64> getAmount;

    // Never fails. Booleans are not amounts.
    static OrderDetail fromJson(const nlohmann::json &json);
};

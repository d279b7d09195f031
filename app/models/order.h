#pragma once
// Orders: the amounts of one order, in fen, each without a value when the panel gave
// none; and an order as the order list and the order detail give it.

#include <nlohmann/json.hpp>

#include <QString>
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

// One order of user/order/fetch or user/order/detail.
struct OrderEntry {
    QString tradeNo;
    // 0 pending, 1 paid, 2 cancelled, 3 and 4 completed; 0 when missing.
    qint64 status = 0;
    // The panel sent "status" as a number (a pending order to cancel must say 0 so).
    bool statusIsNumber = false;
    qint64 createdAt = 0; // Unix seconds
    // The price key of the bought period ("month_price", ...), or "deposit".
    QString period;
    OrderDetail amounts;
    std::optional<qint64> discountAmount;
    // The plan bought: an object with "name", "transfer_enable" and a price under each
    // period key; null when the order carries none.
    nlohmann::json plan;

    bool isPending() const { return status == 0; }
    // A status of an order that was paid: 1, 3 and 4.
    static bool isPaidStatus(qint64 status) { return status == 1 || status == 3 || status == 4; }
    bool isDeposit() const { return period == QLatin1String("deposit"); }
    // The plan's price (fen, cut to an integer) under this order's period, when the plan
    // holds a number there.
    std::optional<qint64> planPrice() const;

    // Never fails.
    static OrderEntry fromJson(const nlohmann::json &json);
};

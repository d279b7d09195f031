#pragma once
// A checked coupon: a fixed amount (type 1, fen) or a percentage off.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

struct CouponData {
    qint64 type = 1;
    std::optional<qint64> value; // fen for type 1, else percent
    std::optional<QStringList> limitPeriod; // periods it applies to, e.g. "month_price"

    // Throws models::RecordTypeError when "type" is present and not an integer, or
    // "value" is present and not a number (null counts as absent).
    static CouponData fromJson(const nlohmann::json &json);

    qint64 discountAmount(qint64 amountFen) const;
};

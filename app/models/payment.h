#pragma once
// A payment method of the panel with its handling fee.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

struct PaymentData {
    qint64 id = 0;
    QString name;
    std::optional<double> handlingFeeFixed;   // fen
    std::optional<double> handlingFeePercent; // percent

    // Throws models::RecordTypeError when "id" is present, not null and not an integer.
    static PaymentData fromJson(const nlohmann::json &json);

    // amount × percent ÷ 100 + fixed fee, rounded half away from zero (fen).
    qint64 totalFee(qint64 amountFen) const;
    // The fee of paying an order: totalFee of the order total the panel gave, and 0 when
    // that total is 0 or less (nothing is paid, so nothing is charged).
    qint64 orderFee(qint64 orderTotalFen) const;
};

// The amount to pay with its fee, held at the ends of the 64-bit range.
qint64 saturatingAdd(qint64 a, qint64 b);

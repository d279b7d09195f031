#pragma once
// The user's subscription from user/getSubscribe, with its usage and expiry helpers.

#include "models/plan.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

struct SubscribeData {
    std::optional<qint64> planId;
    QString token;
    // Unix seconds. A value beyond about 273,790 years either side of 1970 is not a
    // date and is kept as no value.
    std::optional<qint64> expiredAt;
    qint64 u = 0;              // bytes uploaded
    qint64 d = 0;              // bytes downloaded
    qint64 transferEnable = 0; // bytes allowed
    QString email;
    QString uuid;
    std::optional<PlanData> plan;
    QString subscribeUrl;
    std::optional<qint64> resetDay; // days until the traffic is reset

    // Never fails.
    static SubscribeData fromJson(const nlohmann::json &json);

    // "2025-03-05 07:04:09" in local time, or no value.
    std::optional<QString> expiredAtFormatted() const;
    // False without an expiry; else whether now is past it.
    bool isExpired() const;
    // (u + d) / transferEnable, at most 1.0; 0.0 without an allowance.
    double usagePercent() const;
    // transferEnable - u - d, never negative.
    qint64 remainingTraffic() const;

    // The largest |expiredAt| that is a date: 8.64e15 ms after or before the epoch.
    static constexpr qint64 kMaxExpirySeconds = 8'640'000'000'000LL;
};

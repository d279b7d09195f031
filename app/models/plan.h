#pragma once
// One plan of the shop. Prices are fen; a period without a price is not sold.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

struct PlanData {
    qint64 id = 0;
    QString name;
    QString content; // the plan's description (rich text)
    qint64 transferEnable = 0; // allowance in GB, as the panel gives it
    qint64 renew = 0;
    std::optional<qint64> monthPrice;
    std::optional<qint64> quarterPrice;
    std::optional<qint64> halfYearPrice;
    std::optional<qint64> yearPrice;
    std::optional<qint64> twoYearPrice;
    std::optional<qint64> threeYearPrice;
    std::optional<qint64> onetimePrice;
    std::optional<qint64> resetPrice; // the price of resetting the used traffic

    // Never fails. A flat "<period>_price" in fen wins over "prices"."<period>" in yuan.
    static PlanData fromJson(const nlohmann::json &json);
};

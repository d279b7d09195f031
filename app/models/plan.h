#pragma once
// One plan of the shop. Prices are fen; a period without a price is not sold.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// A period a plan can be sold for: the price key (also the order's "period") and the
// translation key of its label.
struct PlanPeriod {
    QString key;
    QString labelKey;
};

// The periods in display order: the seven sold periods (month to one-time), then the
// traffic reset and the deposit.
const std::vector<PlanPeriod> &planPeriods();
// The first kSoldPeriodCount of planPeriods() are the periods a plan is sold for.
inline constexpr int kSoldPeriodCount = 7;

// A period with its price, as the shop and the buy sheet offer it.
struct PeriodOffer {
    QString key;
    QString labelKey;
    qint64 priceFen = 0;
};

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

    // The price under a period key ("month_price" ... "onetime_price", "reset_price");
    // none for another key or a period without a price.
    std::optional<qint64> price(QStringView periodKey) const;

    bool operator==(const PlanData &) const = default;
};

/*
 * Reads a plan with its prices from either of two layouts, finds a price by period key, and lists
 * the periods with their labels. The same flat keys name a price in the JSON, in the lookup and in
 * the period list. A new period therefore needs a field, a line in the reader, an entry in the
 * lookup table and one in the list.
 */
#include "models/plan.h"

#include "models/json_convert.h"
#include "platform/localization.h"

using nlohmann::json;

namespace {
// A flat price of 0 is a value and wins. One that is null or not a whole number falls through to
// "prices", where "19.9" yuan becomes 1990 fen.
std::optional<qint64> readPrice(const json &plan, const char *flatKey, const char *pricesKey) {
    if (const auto fen = models::asInt(models::member(plan, flatKey))) return fen;
    const json *prices = models::member(plan, "prices");
    if (prices && prices->is_object()) return models::yuanToFen(models::member(*prices, pricesKey));
    return std::nullopt;
}
} // namespace

PlanData PlanData::fromJson(const json &object) {
    using namespace models;
    PlanData p;
    p.id = asInt(member(object, "id")).value_or(0);
    p.name = textForm(member(object, "name"));
    p.content = textForm(member(object, "content"));
    p.transferEnable = asInt(member(object, "transfer_enable")).value_or(0);
    p.renew = asInt(member(object, "renew")).value_or(0);
    p.monthPrice = readPrice(object, "month_price", "monthly");
    p.quarterPrice = readPrice(object, "quarter_price", "quarterly");
    p.halfYearPrice = readPrice(object, "half_year_price", "half_yearly");
    p.yearPrice = readPrice(object, "year_price", "yearly");
    p.twoYearPrice = readPrice(object, "two_year_price", "two_yearly");
    p.threeYearPrice = readPrice(object, "three_year_price", "three_yearly");
    p.onetimePrice = readPrice(object, "onetime_price", "onetime");
    p.resetPrice = readPrice(object, "reset_price", "reset_traffic");
    return p;
}

std::optional<qint64> PlanData::price(QStringView key) const {
    // Pairs each key with a pointer to its field. "deposit" is left out, so it has no plan price.
    const std::pair<const char *, const std::optional<qint64> PlanData::*> prices[] = {
        {"month_price", &PlanData::monthPrice},         {"quarter_price", &PlanData::quarterPrice},
        {"half_year_price", &PlanData::halfYearPrice},  {"year_price", &PlanData::yearPrice},
        {"two_year_price", &PlanData::twoYearPrice},    {"three_year_price", &PlanData::threeYearPrice},
        {"onetime_price", &PlanData::onetimePrice},     {"reset_price", &PlanData::resetPrice},
    };
    for (const auto &[name, member] : prices)
        if (key == QLatin1String(name)) return this->*member;
    return std::nullopt;
}

const std::vector<PlanPeriod> &planPeriods() {
    // Built once, on the first call; the returned reference stays valid afterwards. The order is
    // part of the contract: kSoldPeriodCount counts from the front, so a newly sold period goes
    // before "reset_price" and raises that count.
    static const std::vector<PlanPeriod> periods = {
        {QStringLiteral("month_price"), TR_KEY("purchase.monthly")},
        {QStringLiteral("quarter_price"), TR_KEY("purchase.quarterly")},
        {QStringLiteral("half_year_price"), TR_KEY("purchase.half_yearly")},
        {QStringLiteral("year_price"), TR_KEY("purchase.yearly")},
        {QStringLiteral("two_year_price"), TR_KEY("purchase.two_years")},
        {QStringLiteral("three_year_price"), TR_KEY("purchase.three_years")},
        {QStringLiteral("onetime_price"), TR_KEY("purchase.one_time")},
        {QStringLiteral("reset_price"), TR_KEY("purchase.reset_traffic")},
        {QStringLiteral("deposit"), TR_KEY("purchase.deposit")},
    };
    return periods;
}


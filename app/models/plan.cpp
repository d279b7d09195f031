#include "models/plan.h"

#include "models/json_convert.h"

using nlohmann::json;

namespace {
std::optional<qint64> price(const json &plan, const char *flatKey, const char *pricesKey) {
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
    p.monthPrice = price(object, "month_price", "monthly");
    p.quarterPrice = price(object, "quarter_price", "quarterly");
    p.halfYearPrice = price(object, "half_year_price", "half_yearly");
    p.yearPrice = price(object, "year_price", "yearly");
    p.twoYearPrice = price(object, "two_year_price", "two_yearly");
    p.threeYearPrice = price(object, "three_year_price", "three_yearly");
    p.onetimePrice = price(object, "onetime_price", "onetime");
    p.resetPrice = price(object, "reset_price", "reset_traffic");
    return p;
}

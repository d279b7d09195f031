/*
 * Reads orders and their amounts, and looks up what the bought plan costs. The amounts sit beside
 * the other order fields, so the same object is passed on to the amount reader. The price lookup
 * joins two fields read earlier, using the period as a key into the plan.
 */
#include "models/order.h"

#include "models/json_convert.h"

OrderDetail OrderDetail::fromJson(const nlohmann::json &object) {
    using namespace models;
    OrderDetail o;
    o.totalAmount = asAmountInt(member(object, "total_amount"));
    o.balanceAmount = asAmountInt(member(object, "balance_amount"));
    o.surplusAmount = asAmountInt(member(object, "surplus_amount"));
    o.refundAmount = asAmountInt(member(object, "refund_amount"));
    o.bounus = asAmountInt(member(object, "bounus"));
    o.getAmount = asAmountInt(member(object, "get_amount"));
    return o;
}

OrderEntry OrderEntry::fromJson(const nlohmann::json &object) {
    using namespace models;
    OrderEntry o;
    o.tradeNo = textAt(object, "trade_no");
    const auto *status = member(object, "status");
    // Kept apart because a missing status, or the text "0", also ends up as 0 below.
    o.statusIsNumber = status && status->is_number();
    o.status = asAmountInt(status).value_or(0);
    o.createdAt = amountAt(object, "created_at");
    o.period = textAt(object, "period");
    o.amounts = OrderDetail::fromJson(object);
    o.discountAmount = asAmountInt(member(object, "discount_amount"));
    if (const auto *plan = member(object, "plan"); plan && plan->is_object()) o.plan = *plan;
    return o;
}

std::optional<qint64> OrderEntry::planPrice() const {
    const auto *price = models::member(plan, period.toStdString().c_str());
    // asAmountInt would accept a numeric text as well; this test limits the price to real numbers.
    if (!price || !price->is_number()) return std::nullopt;
    return models::asAmountInt(price);
}

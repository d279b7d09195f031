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

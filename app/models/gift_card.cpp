#include "models/gift_card.h"

#include "models/json_convert.h"

using nlohmann::json;

GiftCardRedemption GiftCardRedemption::fromJson(Dialect dialect, const json &data) {
    GiftCardRedemption r;
    r.dialect = dialect;
    if (dialect == Dialect::xboard) {
        if (const json *rewards = models::member(data, "rewards")) r.rewards = *rewards;
        return r;
    }
    if (const json *type = models::member(data, "type"); type && !type->is_null()) {
        if (!type->is_number()) throw models::RecordTypeError("gift card type is not a number: " + type->dump());
        r.type = models::asAmountInt(type);
    }
    if (const json *value = models::member(data, "value")) r.value = *value;
    return r;
}

#include "models/gift_card.h"

#include "models/json_convert.h"
#include "platform/json_text.h"

using nlohmann::json;

GiftCardRedemption GiftCardRedemption::fromJson(Dialect dialect, const json &data) {
    GiftCardRedemption r;
    r.dialect = dialect;
    if (dialect == Dialect::xboard) {
        if (const json *rewards = models::member(data, "rewards")) r.rewards = *rewards;
        return r;
    }
    // The card was redeemed whatever its "type" says: a type that is no whole number
    // (or numeric text) is an unknown one, never a failure.
    if (const json *type = models::member(data, "type")) r.type = platform::jsonInt(*type);
    if (const json *value = models::member(data, "value")) r.value = *value;
    return r;
}

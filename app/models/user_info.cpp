/*
 * Reads the account fields in a fixed order and returns early at the first one of the wrong kind,
 * with fieldsRead telling how far it came.
 */
#include "models/user_info.h"

#include "models/json_convert.h"

using nlohmann::json;

namespace {

// A whole number from a JSON number; false for any other kind (null reads as none).
bool readNumber(const json *value, std::optional<qint64> &out) {
    if (!value || value->is_null()) return true;
    if (!value->is_number()) return false;
    // A number that asAmountInt can't turn into a value counts as a failure, unlike an absent one.
    out = models::asAmountInt(value);
    return out.has_value();
}

} // namespace

UserInfo UserInfo::fromJson(const json &data) {
    UserInfo info;
    // The member starts at kFieldCount, so without this an early return would look complete. A
    // balance given as text returns with 1 and the e-mail kept.
    info.fieldsRead = 0;
    if (const json *email = models::member(data, "email"); email && !email->is_null()) {
        if (!email->is_string()) return info;
        info.email = QString::fromStdString(email->get<std::string>());
    }
    info.fieldsRead = 1;
    if (!readNumber(models::member(data, "balance"), info.balance)) return info;
    info.fieldsRead = 2;
    if (!readNumber(models::member(data, "auto_renewal"), info.autoRenewal)) return info;
    info.fieldsRead = kFieldCount;
    return info;
}

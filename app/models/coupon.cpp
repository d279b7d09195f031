/*
 * Turns a coupon's JSON into a record and works out the discount it gives on an amount. Reading is
 * strict about the type and the value, where a wrong kind throws, and lenient about the periods.
 * The type read then picks the calculation: 1 takes off a fixed sum, any other type a percentage.
 */
#include "models/coupon.h"

#include "models/json_convert.h"

#include <algorithm>
#include <limits>

using nlohmann::json;

CouponData CouponData::fromJson(const json &object) {
    using namespace models;
    CouponData c;
    if (const auto *type = member(object, "type"); type && !type->is_null()) {
        // nlohmann counts unsigned numbers as integers too, so one above the signed maximum is
        // ruled out here; get<qint64>() would wrap it to a negative.
        const bool integer = type->is_number_integer() &&
                             (!type->is_number_unsigned() ||
                              type->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
        if (!integer) throw RecordTypeError("coupon type is not an integer: " + type->dump());
        c.type = type->get<qint64>();
    }
    if (const auto *value = member(object, "value"); value && !value->is_null()) {
        if (!value->is_number()) throw RecordTypeError("coupon value is not a number: " + value->dump());
        // The integer part; a value that no 64-bit integer holds is treated as absent.
        if (value->is_number_float()) c.value = truncToInt(value->get<double>());
        else c.value = asInt(value);
    }
    if (const auto *periods = member(object, "limit_period"); periods && periods->is_array()) {
        QStringList list;
        for (const auto &p : *periods) list << textForm(&p);
        c.limitPeriod = list;
    }
    return c;
}

qint64 CouponData::discountAmount(qint64 amountFen) const {
    if (!value) return 0;
    if (type == 1) return std::min(amountFen, *value);
    // amount × percent as an exact integer, then ÷ 100 rounded half away from zero.
    const __int128 product = static_cast<__int128>(amountFen) * *value;
    __int128 quotient = product / 100;
    const __int128 remainder = product % 100;
    // 1050 fen at 15 percent gives 15750: quotient 157, remainder 50, so 158. The remainder
    // carries the product's sign, hence the mirrored test below zero.
    if (remainder >= 50) ++quotient;
    else if (remainder <= -50) --quotient;
    constexpr qint64 hi = std::numeric_limits<qint64>::max();
    constexpr qint64 lo = std::numeric_limits<qint64>::min();
    if (quotient > hi) return hi;
    if (quotient < lo) return lo;
    return static_cast<qint64>(quotient);
}

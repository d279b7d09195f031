/*
 * Reads a payment method and computes its handling fee in whole fen. The fee is worked out in
 * floating point, then rounded and held within 64 bits, so that it can be added to an order total
 * with the saturating sum. Only a bad id makes reading throw.
 */
#include "models/payment.h"

#include "models/json_convert.h"

#include <cmath>
#include <limits>

using nlohmann::json;

PaymentData PaymentData::fromJson(const json &object) {
    using namespace models;
    PaymentData p;
    if (const auto *id = member(object, "id"); id && !id->is_null()) {
        const bool integer = id->is_number_integer() &&
                             (!id->is_number_unsigned() ||
                              id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()));
        if (!integer) throw RecordTypeError("payment method id is not an integer: " + id->dump());
        p.id = id->get<qint64>();
    }
    p.name = textForm(member(object, "name"));
    // A fixed fee that no 64-bit fen amount can hold is not an amount.
    if (const auto fixed = asNumber(member(object, "handling_fee_fixed")); fixed && truncToInt(*fixed)) {
        p.handlingFeeFixed = fixed;
    }
    p.handlingFeePercent = asNumber(member(object, "handling_fee_percent"));
    return p;
}

qint64 PaymentData::totalFee(qint64 amountFen) const {
    // 10000 fen at 2.5 percent plus 30 fixed gives 280.
    const double fee = static_cast<double>(amountFen) * handlingFeePercent.value_or(0.0) / 100.0 +
                       handlingFeeFixed.value_or(0.0);
    // NaN fails every comparison, so without this line it would end as the minimum below.
    if (std::isnan(fee)) return 0;
    if (const auto rounded = models::roundToInt(fee)) return *rounded;
    return fee > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

qint64 PaymentData::orderFee(qint64 orderTotalFen) const { return orderTotalFen > 0 ? totalFee(orderTotalFen) : 0; }

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Two numbers overflow only when their signs agree, so the sign of b tells which end was
    // passed.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

/*
 * Feeds JSON to the record types and shared conversions and checks what comes out, down to the
 * edges of the 64-bit range. The conversion tests come first because the record tests build on the
 * same rules: a value that cannot be read normally becomes an absent optional, while a few strict
 * fields throw RecordTypeError. The record tests then parse with fromJson and call the getters
 * that derive shares, fees, discounts or dates from the parsed fields. Several tables fill the
 * fields directly instead, so the arithmetic is checked apart from parsing. Amounts are whole fen,
 * and derived amounts that do not fit are capped rather than wrapped.
 */
#include "models/coupon.h"
#include "models/json_convert.h"
#include "models/order.h"
#include "models/payment.h"
#include "models/plan.h"
#include "models/traffic_utils.h"
#include "models/user_subscribe.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

using nlohmann::json;

namespace {
// The ends of the 64-bit range serve both as inputs that must survive unchanged and as the values
// where a capped result has to stop.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// An empty optional of the same type as the conversion results, so a table row and a direct
// comparison can both use it.
std::optional<qint64> none() { return std::nullopt; }
} // namespace

// ---- Conversions ----------------------------------------------------------------------

TEST(LenientConversions, IntegerAndAmountInteger) {
    // One input goes through both integer conversions. The two expected columns differ only for
    // booleans: true is 1 and false is 0 in the lenient form, but neither is an amount.
    struct Case {
        json value;
        std::optional<qint64> lenient;
        std::optional<qint64> amount;
    };
    // A JSON number with a fraction is cut toward zero, so 2048.9 gives 2048 and -1.9 gives -1,
    // yet the text "1.5" is no value at all. Text may have blanks around it, a sign and a 0x
    // prefix, but nothing else. At the top end 9.2e18 still lies below 2^63, about 9.223e18, and
    // is kept, while -1e19 is outside and gives no value instead of a wrapped one.
    const std::vector<Case> cases = {
        {42, 42, 42},
        {-7, -7, -7},
        {2048.9, 2048, 2048},
        {-1.9, -1, -1},
        {"1024", 1024, 1024},
        {"  +15 \n", 15, 15},
        {"-3", -3, -3},
        {"010", 10, 10}, // a leading zero is not octal
        {"0x1F", 31, 31},
        {"0X1f", 31, 31},
        {"-0x10", -16, -16},
        {"08", 8, 8},
        {"1.5", none(), none()},
        {"12abc", none(), none()},
        {"", none(), none()},
        {" ", none(), none()},
        {"0x", none(), none()},
        {"+", none(), none()},
        {"1 000", none(), none()},
        {"٣", none(), none()}, // digits of other scripts are not digits here
        {true, 1, none()},
        {false, 0, none()},
        {nullptr, none(), none()},
        {json::array({1}), none(), none()},
        {json::object(), none(), none()},
        // The 64-bit range: inside is kept, outside is no value.
        {"9223372036854775807", kMax, kMax},
        {"-9223372036854775808", kMin, kMin},
        {"9223372036854775808", none(), none()},
        {"0xFFFFFFFFFFFFFFFF", none(), none()},
        {"99999999999999999999999", none(), none()},
        {json(std::uint64_t(18446744073709551615ULL)), none(), none()},
        {1e300, none(), none()},
        {-1e19, none(), none()},
        {9.2e18, qint64(9200000000000000000LL), qint64(9200000000000000000LL)},
    };
    // The dumped JSON names the failing row, since both expectations run for the whole table.
    for (const auto &c : cases) {
        EXPECT_EQ(models::asInt(&c.value), c.lenient) << c.value.dump();
        EXPECT_EQ(models::asAmountInt(&c.value), c.amount) << c.value.dump();
    }
    // A null pointer means there is no JSON value to look at. It gives the same answer as the JSON
    // null in the table.
    EXPECT_EQ(models::asInt(nullptr), none());
}

TEST(LenientConversions, TextForm) {
    struct Case {
        json value;
        const char *text;
    };
    // Text passes through as it is, while numbers and booleans take their JSON spelling, which is
    // why 2.0 stays "2.0" and does not become "2". JSON null turns into empty text, not the word
    // null.
    const std::vector<Case> cases = {
        {"abc", "abc"},     {"", ""},          {12, "12"},         {-3, "-3"},      {1.5, "1.5"},
        {2.0, "2.0"},       {0.1, "0.1"},      {nullptr, ""},      {true, "true"},  {"中文", "中文"},
    };
    for (const auto &c : cases) EXPECT_EQ(models::textForm(&c.value), QString::fromUtf8(c.text)) << c.value.dump();
    // Qt compares a null QString and an empty one as equal, so this checks for empty text and does
    // not tell the two apart.
    EXPECT_EQ(models::textForm(nullptr), QString());
}

TEST(LenientConversions, YuanToFen) {
    struct Case {
        json value;
        std::optional<qint64> fen;
    };
    // Yuan are multiplied by 100 and rounded to the nearest fen, with halves going away from zero:
    // "-0.005" is -0.5 fen and becomes -1, 0.015 is 1.5 fen and becomes 2. Unlike the integer
    // conversions, this one refuses hexadecimal text and booleans. "1e400" and the non-finite
    // words give no value, so an unusable price stays absent instead of turning into a huge or
    // zero amount.
    const std::vector<Case> cases = {
        {"12.5", 1250},   {"9.99", 999},  {30, 3000},       {"0.285", 28}, // 28.499999999999996
        {" 20.00 ", 2000}, {"1e2", 10000}, {"-0.005", -1},   {0.015, 2},    {"abc", none()},
        {nullptr, none()}, {"", none()},   {true, none()},   {"NaN", none()}, {"Infinity", none()},
        {"0x10", none()},  {"1e400", none()}, {"1e17", none()}, // 1e19 fen does not fit
    };
    for (const auto &c : cases) EXPECT_EQ(models::yuanToFen(&c.value), c.fen) << c.value.dump();
}

// ---- SubscribeData --------------------------------------------------------------------

TEST(SubscribeData, LenientFields) {
    // Text, a fractional number and a boolean all have to end up as integers here.
    const auto s = SubscribeData::fromJson(json{{"u", "1024"}, {"d", 2048.9}, {"transfer_enable", true}});
    EXPECT_EQ(s.u, 1024);
    EXPECT_EQ(s.d, 2048);
    EXPECT_EQ(s.transferEnable, 1);
    // 1024 + 2048 = 3072 bytes are used out of a total of 1, so the share is capped at 1.0 and the
    // remainder stops at 0 instead of going negative.
    EXPECT_DOUBLE_EQ(s.usagePercent(), 1.0);
    EXPECT_EQ(s.remainingTraffic(), 0);
    EXPECT_FALSE(s.planId);
    EXPECT_FALSE(s.resetDay);
    EXPECT_FALSE(s.plan);
    EXPECT_EQ(s.token, QString());

    // The types are deliberately crossed: plan_id is text, token is a number and reset_day is a
    // double. Each must still reach its field in the field's own type.
    const auto full = SubscribeData::fromJson(json{{"plan_id", "5"},
                                                   {"token", 123},
                                                   {"expired_at", 1900000000},
                                                   {"email", "a@b.c"},
                                                   {"uuid", "u-1"},
                                                   {"plan", {{"id", 5}, {"name", "Pro"}}},
                                                   {"subscribe_url", "https://x/s?token=1"},
                                                   {"reset_day", 12.0}});
    EXPECT_EQ(full.planId, 5);
    EXPECT_EQ(full.token, QStringLiteral("123"));
    EXPECT_EQ(full.expiredAt, 1900000000);
    // ASSERT stops the test here if the plan is absent, because the next line dereferences the
    // optional.
    ASSERT_TRUE(full.plan);
    EXPECT_EQ(full.plan->name, QStringLiteral("Pro"));
    EXPECT_EQ(full.subscribeUrl, QStringLiteral("https://x/s?token=1"));
    EXPECT_EQ(full.resetDay, 12);

    // Not an object at all, and a "plan" that is not an object.
    EXPECT_FALSE(SubscribeData::fromJson(json::array()).planId);
    EXPECT_FALSE(SubscribeData::fromJson(json{{"plan", "pro"}}).plan);
}

TEST(SubscribeData, UsageAndRemaining) {
    struct Case {
        qint64 u, d, total;
        double percent;
        qint64 remaining;
    };
    // With a total of zero or less both results are 0, which also avoids a division by zero.
    // Otherwise the share is (u + d) / total, as in (25 + 25) / 200 = 0.25 with 150 left. In the
    // last row the true remainder, kMax - kMin, needs more than 64 bits, so it stops at kMax.
    const std::vector<Case> cases = {
        {0, 0, 0, 0.0, 0},
        {100, 50, 0, 0.0, 0},
        {100, 50, -10, 0.0, 0},
        {25, 25, 200, 0.25, 150},
        {300, 0, 200, 1.0, 0},
        {-50, 0, 100, -0.5, 150}, // no lower cap
        {kMax, kMax, kMax, 1.0, 0}, // no overflow in the sums
        {kMin, 0, kMax, -1.0, kMax},
    };
    // Setting the fields directly keeps parsing out of the picture, so a failure points at the two
    // getters.
    for (const auto &c : cases) {
        SubscribeData s;
        s.u = c.u;
        s.d = c.d;
        s.transferEnable = c.total;
        EXPECT_DOUBLE_EQ(s.usagePercent(), c.percent) << c.u << " " << c.d << " " << c.total;
        EXPECT_EQ(s.remainingTraffic(), c.remaining) << c.u << " " << c.d << " " << c.total;
    }
}

TEST(SubscribeData, Expiry) {
    // A null expiry means there is no end date: nothing to format, and not expired.
    const auto nullExpiry = SubscribeData::fromJson(json{{"expired_at", nullptr}});
    EXPECT_FALSE(nullExpiry.expiredAtFormatted());
    EXPECT_FALSE(nullExpiry.isExpired());

    // The margins of a minute and an hour keep the outcome stable even if the clock ticks between
    // this line and the checks. The second value is sent as text to cover that form too.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(SubscribeData::fromJson(json{{"expired_at", now - 60}}).isExpired());
    EXPECT_FALSE(SubscribeData::fromJson(json{{"expired_at", std::to_string(now + 3600)}}).isExpired());

    // The moment is built in local time because the getter formats in local time. The expected
    // text therefore holds in whatever zone the test runs, and its single-digit parts show the
    // zero padding.
    const QDateTime local(QDate(2025, 3, 5), QTime(7, 4, 9), Qt::LocalTime);
    const auto s = SubscribeData::fromJson(json{{"expired_at", local.toSecsSinceEpoch()}});
    EXPECT_EQ(s.expiredAtFormatted(), QStringLiteral("2025-03-05 07:04:09"));
}

TEST(SubscribeData, ExpiryOutsideTheDateRangeIsAbsent) {
    // 8640000000001 is one second more than 100 million days of 86400 seconds. The text value fits
    // in 64 bits, so it is the date range and not the integer conversion that has to turn it away.
    for (const json &v : {json(8640000000001LL), json(-8640000000001LL), json(1e300), json("9223372036854775807")}) {
        const auto s = SubscribeData::fromJson(json{{"expired_at", v}});
        EXPECT_FALSE(s.expiredAt) << v.dump();
        EXPECT_FALSE(s.expiredAtFormatted()) << v.dump();
        EXPECT_FALSE(s.isExpired()) << v.dump();
    }
    // Set directly, out of range: the getters still do not fail.
    SubscribeData direct;
    direct.expiredAt = kMax;
    EXPECT_FALSE(direct.expiredAtFormatted());
    EXPECT_FALSE(direct.isExpired());

    // The edge of the range is still a date.
    const auto edge = SubscribeData::fromJson(json{{"expired_at", SubscribeData::kMaxExpirySeconds}});
    ASSERT_TRUE(edge.expiredAt);
    EXPECT_FALSE(edge.isExpired());
    ASSERT_TRUE(edge.expiredAtFormatted());
    // The prefix stops before the last digit of the day because the local zone decides whether
    // this moment falls on the 12th or the 13th.
    EXPECT_TRUE(edge.expiredAtFormatted()->startsWith(QStringLiteral("275760-09-1"))) << edge.expiredAtFormatted()->toStdString();
    const auto past = SubscribeData::fromJson(json{{"expired_at", -SubscribeData::kMaxExpirySeconds}});
    EXPECT_TRUE(past.isExpired());
}

// ---- PlanData -------------------------------------------------------------------------

TEST(PlanData, PriceRule) {
    struct Case {
        json plan;
        std::optional<qint64> month;
    };
    // A flat field such as month_price holds fen and wins whenever it converts to an integer, so
    // 1500 beats "20.00". If it is missing, null or unreadable, the entry under "prices" is used,
    // which holds yuan: "20.00" becomes 2000. The two sources follow different text rules, and so
    // "0x10" is accepted as 16 in the flat field.
    const std::vector<Case> cases = {
        {{{"month_price", 1500}, {"prices", {{"monthly", "20.00"}}}}, 1500},
        {{{"prices", {{"monthly", "20.00"}}}}, 2000},
        {{{"month_price", "abc"}, {"prices", {{"monthly", "20.00"}}}}, 2000},
        {{{"month_price", nullptr}, {"prices", {{"monthly", 20}}}}, 2000},
        {{{"month_price", "0x10"}}, 16},
        {{{"prices", "monthly"}}, none()},                // "prices" not an object is ignored
        {{{"prices", {{"monthly", "free"}}}}, none()},
        {{{"prices", {{"yearly", "1"}}}}, none()},
        {json::object(), none()},
    };
    for (const auto &c : cases) EXPECT_EQ(PlanData::fromJson(c.plan).monthPrice, c.month) << c.plan.dump();

    // The nested names differ from the flat ones, so this pins each pairing, for example
    // "two_yearly" with twoYearPrice. quarter_price is given in both places: the flat 3000 must
    // win over "99", which would be 9900 fen. The month has no entry in either place and stays
    // absent.
    const auto all = PlanData::fromJson(json{{"quarter_price", 3000},
                                             {"prices",
                                              {{"quarterly", "99"},
                                               {"half_yearly", "50.5"},
                                               {"yearly", "0.285"},
                                               {"two_yearly", 100},
                                               {"three_yearly", "1e2"},
                                               {"onetime", "9.99"},
                                               {"reset_traffic", "12.5"}}}});
    EXPECT_EQ(all.quarterPrice, 3000);
    EXPECT_EQ(all.halfYearPrice, 5050);
    EXPECT_EQ(all.yearPrice, 28);
    EXPECT_EQ(all.twoYearPrice, 10000);
    EXPECT_EQ(all.threeYearPrice, 10000);
    EXPECT_EQ(all.onetimePrice, 999);
    EXPECT_EQ(all.resetPrice, 1250);
    EXPECT_FALSE(all.monthPrice);
}

TEST(PlanData, OtherFields) {
    const auto p = PlanData::fromJson(json{{"id", "7"}, {"name", "Pro"}, {"content", "<p>fast</p>"},
                                           {"transfer_enable", 100.0}, {"renew", true}});
    EXPECT_EQ(p.id, 7);
    EXPECT_EQ(p.name, QStringLiteral("Pro"));
    EXPECT_EQ(p.content, QStringLiteral("<p>fast</p>"));
    EXPECT_EQ(p.transferEnable, 100);
    EXPECT_EQ(p.renew, 1);
    // A null id falls back to 0 and a null name to empty text. Neither makes the parse fail.
    const auto empty = PlanData::fromJson(json{{"id", nullptr}, {"name", nullptr}});
    EXPECT_EQ(empty.id, 0);
    EXPECT_EQ(empty.name, QString());
}

TEST(PlanData, PriceByPeriodKey) {
    // Zero is a real price and must come back as 0. A known period without a price and a key that
    // names no price field both give an empty optional.
    const auto p = PlanData::fromJson(json{{"month_price", 990}, {"onetime_price", 0}, {"reset_price", "800"}});
    EXPECT_EQ(p.price(u"month_price"), 990);
    EXPECT_EQ(p.price(u"onetime_price"), 0);
    EXPECT_EQ(p.price(u"reset_price"), 800);
    EXPECT_EQ(p.price(u"year_price"), std::nullopt);
    EXPECT_EQ(p.price(u"deposit"), std::nullopt);
    // Every key of the period table but the deposit names a price.
    for (const PlanPeriod &period : planPeriods()) {
        if (period.key != QLatin1String("deposit")) {
            // A price of 1 is stored and read back under the same key. This ties the period table
            // to both fromJson and price(), so a period added to the table but not to PlanData
            // fails here.
            EXPECT_EQ(PlanData::fromJson(json{{period.key.toStdString(), 1}}).price(period.key), 1);
        }
    }
}

// ---- OrderDetail ----------------------------------------------------------------------

TEST(OrderDetail, AmountIntegers) {
    // Amounts convert one by one: 12.7 is cut to 12, and a null or unreadable entry leaves its own
    // field empty without disturbing the others.
    const auto o = OrderDetail::fromJson(json{{"total_amount", 1999},
                                              {"balance_amount", "500"},
                                              {"surplus_amount", 12.7},
                                              {"refund_amount", nullptr},
                                              {"bounus", "300"},
                                              {"get_amount", "x"}});
    EXPECT_EQ(o.totalAmount, 1999);
    EXPECT_EQ(o.balanceAmount, 500);
    EXPECT_EQ(o.surplusAmount, 12);
    EXPECT_FALSE(o.refundAmount);
    EXPECT_EQ(o.bounus, 300);
    EXPECT_FALSE(o.getAmount);
    // Order fields use the amount rule, so a boolean is refused here although transfer_enable
    // above accepts it as 1.
    EXPECT_FALSE(OrderDetail::fromJson(json{{"bounus", true}}).bounus);
    EXPECT_FALSE(OrderDetail::fromJson(json{{"total_amount", 1e25}}).totalAmount);
}

// ---- PaymentData ----------------------------------------------------------------------

TEST(PaymentData, FromJson) {
    const auto p = PaymentData::fromJson(
        json{{"id", 3}, {"name", "Alipay"}, {"handling_fee_fixed", "30"}, {"handling_fee_percent", "2.5"}});
    EXPECT_EQ(p.id, 3);
    EXPECT_EQ(p.name, QStringLiteral("Alipay"));
    EXPECT_EQ(p.handlingFeeFixed, 30.0);
    EXPECT_EQ(p.handlingFeePercent, 2.5);
    // 2.5 % of 1000 is 25, plus the fixed 30 gives 55.
    EXPECT_EQ(p.totalFee(1000), 55);

    // Fees that cannot be read count as no fee, so the total is 0 instead of an error.
    const auto bare = PaymentData::fromJson(json{{"id", nullptr}, {"handling_fee_fixed", "free"},
                                                 {"handling_fee_percent", true}});
    EXPECT_EQ(bare.id, 0);
    EXPECT_FALSE(bare.handlingFeeFixed);
    EXPECT_FALSE(bare.handlingFeePercent);
    EXPECT_EQ(bare.totalFee(1000), 0);

    // Numbers in text, hexadecimal included; non-finite words are not numbers.
    EXPECT_EQ(PaymentData::fromJson(json{{"handling_fee_fixed", "0x10"}}).handlingFeeFixed, 16.0);
    EXPECT_FALSE(PaymentData::fromJson(json{{"handling_fee_percent", "NaN"}}).handlingFeePercent);
    // A fixed fee that no 64-bit amount holds is absent.
    EXPECT_FALSE(PaymentData::fromJson(json{{"handling_fee_fixed", 1e300}}).handlingFeeFixed);

    // The payment id is strict where the plan id is lenient: only null or an integer that fits in
    // signed 64 bits passes. Even 3.0 and "3" throw, so the caller of fromJson has to expect
    // RecordTypeError.
    for (const json &bad : {json("3"), json(3.0), json(true), json::array(), json(std::uint64_t(18446744073709551615ULL))}) {
        EXPECT_THROW(PaymentData::fromJson(json{{"id", bad}}), models::RecordTypeError) << bad.dump();
    }
}

TEST(PaymentData, TotalFeeRounding) {
    struct Case {
        std::optional<double> percent, fixed;
        qint64 amount, fee;
    };
    // Either part of the fee may be missing and then adds nothing. The fixed part applies even to
    // an amount of 0, so 12.6 alone rounds to 13.
    const std::vector<Case> cases = {
        {2.5, 30.0, 1000, 55},
        {0.5, std::nullopt, 100, 1},    // 0.5 rounds away from zero
        {0.5, std::nullopt, -100, -1},
        {std::nullopt, 12.6, 0, 13},
        {1e300, std::nullopt, 1000, kMax}, // saturates instead of failing
    };
    for (const auto &c : cases) {
        PaymentData p;
        p.handlingFeePercent = c.percent;
        p.handlingFeeFixed = c.fixed;
        EXPECT_EQ(p.totalFee(c.amount), c.fee) << c.amount;
    }
}

// The fee of paying an order: nothing when there is nothing to pay, however the method
// charges.
TEST(PaymentData, OrderFeeOnlyOnSomethingToPay) {
    PaymentData p;
    p.handlingFeePercent = 1.5;
    p.handlingFeeFixed = 30.0;
    // 100 gives 1.5 + 30 = 31.5, rounded to 32, and 300 gives 4.5 + 30 = 34.5, rounded to 35. For
    // a total of 0 or less the fixed 30 is dropped as well, which is where orderFee differs from
    // totalFee.
    const std::pair<qint64, qint64> cases[] = {{100, 32}, {300, 35}, {1, 30}, {0, 0}, {-500, 0}};
    for (const auto &[total, fee] : cases) EXPECT_EQ(p.orderFee(total), fee) << total;
}

// ---- CouponData -----------------------------------------------------------------------

TEST(CouponData, FromJsonAndDiscount) {
    const auto pct = CouponData::fromJson(json{{"type", 2}, {"value", 15}});
    EXPECT_EQ(pct.discountAmount(1999), 300); // 299.85
    // Type 1 takes a fixed amount off, but no more than the order costs: 5000 off 1999 is cut to
    // 1999.
    const auto fixed = CouponData::fromJson(json{{"type", 1}, {"value", 5000}});
    EXPECT_EQ(fixed.discountAmount(1999), 1999);
    EXPECT_EQ(fixed.discountAmount(6000), 5000);

    // A null type falls back to 1, and without a value the discount is 0.
    const auto defaults = CouponData::fromJson(json{{"type", nullptr}, {"value", nullptr}});
    EXPECT_EQ(defaults.type, 1);
    EXPECT_FALSE(defaults.value);
    EXPECT_EQ(defaults.discountAmount(1000), 0);
    EXPECT_FALSE(defaults.limitPeriod);

    // Type 3 is also worked out as a percentage here. 12.9 is cut to 12 first, so 1000 gives 120
    // and not 129. The entries of limit_period are turned into text one by one, with null becoming
    // an empty entry so the positions are kept.
    const auto truncated = CouponData::fromJson(
        json{{"type", 3}, {"value", 12.9}, {"limit_period", {"month_price", 2, nullptr}}});
    EXPECT_EQ(truncated.value, 12);
    EXPECT_EQ(truncated.limitPeriod, (QStringList{"month_price", "2", ""}));
    EXPECT_EQ(truncated.discountAmount(1000), 120);
    EXPECT_EQ(truncated.discountAmount(1250), 150);

    EXPECT_FALSE(CouponData::fromJson(json{{"limit_period", "month_price"}}).limitPeriod);
    EXPECT_FALSE(CouponData::fromJson(json{{"value", 1e300}}).value); // out of range: absent

    // The type must be a JSON integer, so even 1.0 throws. The value may be any JSON number, but
    // text and booleans throw.
    EXPECT_THROW(CouponData::fromJson(json{{"type", "1"}}), models::RecordTypeError);
    EXPECT_THROW(CouponData::fromJson(json{{"type", 1.0}}), models::RecordTypeError);
    EXPECT_THROW(CouponData::fromJson(json{{"value", "15"}}), models::RecordTypeError);
    EXPECT_THROW(CouponData::fromJson(json{{"value", false}}), models::RecordTypeError);
}

TEST(CouponData, PercentDiscountRoundsHalfAwayAndDoesNotOverflow) {
    struct Case {
        qint64 value, amount, discount;
    };
    // Halves round away from zero on both sides, so 50 % of 1 is 1 and of -1 is -1. 100 % of kMax
    // must give back exactly kMax although value times amount does not fit in 64 bits.
    const std::vector<Case> cases = {
        {50, 1, 1},     // 0.5
        {49, 1, 0},     // 0.49
        {50, -1, -1},   // -0.5
        {10, 1999, 200}, // 199.9
        {100, kMax, kMax},
        {kMax, kMax, kMax}, // the product would overflow 64 bits
    };
    for (const auto &c : cases) {
        CouponData coupon;
        coupon.type = 2;
        coupon.value = c.value;
        EXPECT_EQ(coupon.discountAmount(c.amount), c.discount) << c.value << " " << c.amount;
    }
}

// ---- formatTraffic --------------------------------------------------------------------

TEST(FormatTraffic, UnitsOf1024) {
    struct Case {
        qint64 bytes;
        const char *text;
    };
    // The unit is picked before rounding, which is why 1048575 bytes show as 1024.00 KB and not
    // 1.00 MB. TB is the largest unit, so 5 * 1024^5 bytes become 5120.00 TB. Negative counts are
    // not scaled and stay in bytes.
    const std::vector<Case> cases = {
        {0, "0.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1073741824, "1.00 GB"},
        {5LL * 1024 * 1024 * 1024 * 1024 * 1024, "5120.00 TB"},
        {-5, "-5.00 B"},
        {-5000, "-5000.00 B"},
        {1048575, "1024.00 KB"}, // 1023.999... shown with two decimals
    };
    for (const auto &c : cases) EXPECT_EQ(formatTraffic(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

// The shared lenient reads; the records' own rules on top of them are tested with the
// records.
#include "platform/json_text.h"

#include <gtest/gtest.h>

using nlohmann::json;
using platform::IntText;

namespace {
// An empty optional that carries the number's type, so it can stand as the expected value in the
// table and in EXPECT_EQ.
std::optional<qint64> none() { return std::nullopt; }
} // namespace

TEST(JsonText, WholeNumbersInTextAreDecimalUnlessHexIsAllowed) {
    struct Case {
        const char *text;
        std::optional<qint64> decimal;
        std::optional<qint64> decimalOrHex;
    };
    // Blanks around the number and a leading sign are accepted. A leading zero does not mean
    // octal, so "010" is 10 in both modes, and 9223372036854775808, one past the largest qint64,
    // gives nothing instead of wrapping.
    const std::vector<Case> cases = {
        {" -42 ", -42, -42},
        {"+7", 7, 7},
        {"0x1F", none(), 31},
        {"-0X10", none(), -16},
        {"010", 10, 10},
        {"1234567890123456789", 1234567890123456789LL, 1234567890123456789LL}, // 19 digits
        {"9223372036854775808", none(), none()},
        {"1.0", none(), none()},
        {"", none(), none()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::parseIntText(QString::fromUtf8(c.text)), c.decimal) << c.text;
        EXPECT_EQ(platform::parseIntText(QString::fromUtf8(c.text), IntText::decimalOrHex), c.decimalOrHex) << c.text;
    }
}

TEST(JsonText, AValueAsTextNeverThrows) {
    // Text that is not UTF-8 inside a structure is replaced, not a failure.
    const json broken = json::object({{"k", std::string("a\xff")}});
    // The byte 0xff can't occur in UTF-8, and a strict dump of this object would throw. One
    // replacement character takes its place and the rest of the text is kept.
    EXPECT_EQ(platform::jsonTextForm(broken), QStringLiteral("{\"k\":\"a\uFFFD\"}"));
    EXPECT_EQ(platform::jsonTextForm(nlohmann::ordered_json(443)), QStringLiteral("443"));
    // An array has no named members, so the lookup gives an empty text.
    EXPECT_EQ(platform::jsonMemberText(json::array({1}), "k"), QString());
    EXPECT_EQ(platform::jsonMemberText(json{{"port", 1.5}}, "port"), QStringLiteral("1.5"));
}

TEST(JsonText, WholeNumbersFromValues) {
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(platform::jsonInt(json(2.9)), 2);
    EXPECT_EQ(platform::jsonInt(json("0x10")), none());
    EXPECT_EQ(platform::jsonInt(json("0x10"), IntText::decimalOrHex), 16);
    EXPECT_EQ(platform::jsonInt(json(true)), none());
    // Booleans count as numbers only when the third argument asks for it, then true is 1.
    EXPECT_EQ(platform::jsonInt(json(true), IntText::decimal, true), 1);
    // The largest unsigned 64-bit value does not fit a qint64; a plain cast would have turned it
    // into -1.
    EXPECT_EQ(platform::jsonInt(json(std::uint64_t(18446744073709551615ULL))), none());
    EXPECT_EQ(platform::jsonInt(json(nullptr)), none());
}

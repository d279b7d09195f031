#pragma once
// Lenient conversions of panel JSON values into the fields of the commerce records, on
// top of the shared lenient reads (platform/json_text.h). None of them throws: an
// unusable value gives a default or no value.

#include "platform/json_text.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace models {

// A value whose kind a record insists on (a payment id, a coupon type or value).
class RecordTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The member `key` of `object`, or nullptr when `object` is not an object or lacks it.
const nlohmann::json *member(const nlohmann::json &object, const char *key);

// Lenient integer: integers as they are, reals truncated toward zero, texts parsed as
// whole decimal or "0x" hexadecimal numbers (whitespace and a sign allowed; a leading
// zero is still decimal), true 1 and false 0. Anything else, or a value outside the
// 64-bit range, gives no value.
std::optional<qint64> asInt(const nlohmann::json *value);
// The same, except that true and false give no value.
std::optional<qint64> asAmountInt(const nlohmann::json *value);

// A text as it is, an integer as its digits, a real as its shortest text ("1.5",
// "2.0"), true/false as words; absent or null gives "".
QString textForm(const nlohmann::json *value);

// The text form of the member `key` of `object` ("" when absent).
QString textAt(const nlohmann::json &object, const char *key);
// The amount integer of the member `key` of `object`, or `fallback`.
qint64 amountAt(const nlohmann::json &object, const char *key, qint64 fallback = 0);

// The shared text readers, under the records' names.
using platform::parseDecimalText;
using platform::parseIntText;
using platform::truncToInt;

// Number: integers and reals as they are; other values through their text form as an
// integer or a decimal number; null or absent gives no value. Never infinite or NaN.
std::optional<double> asNumber(const nlohmann::json *value);

// A decimal yuan amount (number or text) to fen: × 100, rounded half away from zero.
std::optional<qint64> yuanToFen(const nlohmann::json *value);

// A real number rounded half away from zero, when it fits in 64 bits.
std::optional<qint64> roundToInt(double value);

} // namespace models

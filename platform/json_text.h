#pragma once
// Lenient reads of JSON values that come from outside (panel answers, node records,
// stored lists): a value as text, a member of an object, whole and decimal numbers in
// text. None of them throws.

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace platform {

// A value as text: a text as it is, null as "", anything else as compact JSON ("1",
// "1.5", "true", objects and arrays), bytes that are not UTF-8 replaced.
template<typename Json>
QString jsonTextForm(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.template get_ref<const std::string &>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The member `key` of `object`, or null when `object` is no object or lacks it.
template<typename Json>
const Json &jsonMember(const Json &object, const char *key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The member `key` of `object` as text (jsonTextForm); "" when there is none.
template<typename Json>
QString jsonMemberText(const Json &object, const char *key) {
    return jsonTextForm(jsonMember(object, key));
}

// How a whole number may be written in text.
enum class IntText {
    decimal,      // an optional sign and decimal digits
    decimalOrHex, // the same, or "0x" (or "0X") and hexadecimal digits after the sign
};

// A whole number in text, surrounding whitespace allowed; nullopt for anything else or
// a value outside the 64-bit range.
std::optional<qint64> parseIntText(const QString &text, IntText form = IntText::decimal);
// A finite decimal number in text: sign, digits, optional fraction and exponent,
// surrounding whitespace allowed.
std::optional<double> parseDecimalText(const QString &text);
// A real number truncated toward zero, when it fits in 64 bits.
std::optional<qint64> truncToInt(double value);

// A whole number from a value: integers as they are, reals truncated toward zero, texts
// through parseIntText, true and false as 1 and 0 when `booleans`; anything else, or a
// value outside the 64-bit range, gives nullopt.
template<typename Json>
std::optional<qint64> jsonInt(const Json &value, IntText form = IntText::decimal, bool booleans = false) {
    switch (value.type()) {
    case Json::value_t::number_integer: return value.template get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto u = value.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    case Json::value_t::number_float: return truncToInt(value.template get<double>());
    case Json::value_t::string: return parseIntText(QString::fromStdString(value.template get_ref<const std::string &>()), form);
    case Json::value_t::boolean:
        if (!booleans) return std::nullopt;
        return value.template get<bool>() ? 1 : 0;
    default: return std::nullopt;
    }
}

} // namespace platform

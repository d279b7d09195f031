/*
 * Finds members in JSON values and converts them to integers, numbers, texts and fen. Lookups
 * yield a pointer that may be null, and the converters accept null, so the two chain without
 * checks in between. Text and integer parsing is left to the platform readers.
 */
#include "models/json_convert.h"

#include <cmath>

using nlohmann::json;

namespace models {

const json *member(const json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // The pointer refers into `object`, so it must not outlive it or a change to it.
    return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> roundToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return truncToInt(std::round(value)); // std::round: halves away from zero
}

std::optional<qint64> asInt(const json *value) {
    if (!value) return std::nullopt;
    return platform::jsonInt(*value, platform::IntText::decimalOrHex, true);
}

std::optional<qint64> asAmountInt(const json *value) {
    if (!value) return std::nullopt;
    return platform::jsonInt(*value, platform::IntText::decimalOrHex, false);
}

QString textForm(const json *value) { return value ? platform::jsonTextForm(*value) : QString(); }

QString textAt(const json &object, const char *key) { return textForm(member(object, key)); }

qint64 amountAt(const json &object, const char *key, qint64 fallback) {
    return asAmountInt(member(object, key)).value_or(fallback);
}

std::optional<double> asNumber(const json *value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number_integer() || value->is_number_unsigned() || value->is_number_float()) {
        return value->get<double>();
    }
    const QString text = textForm(value);
    // Integers go first so that a text such as "0x10" reads as 16.
    if (const auto i = parseIntText(text, platform::IntText::decimalOrHex)) return static_cast<double>(*i);
    return parseDecimalText(text);
}

std::optional<qint64> yuanToFen(const json *value) {
    if (!value || value->is_null()) return std::nullopt;
    const auto yuan = parseDecimalText(textForm(value));
    if (!yuan) return std::nullopt;
    // Rounding matters: 19.9 × 100 is slightly below 1990 in binary, and truncating would lose a
    // fen.
    return roundToInt(*yuan * 100.0);
}

} // namespace models

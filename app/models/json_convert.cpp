#include "models/json_convert.h"

#include <QRegularExpression>

#include <cmath>

using nlohmann::json;

namespace models {

namespace {
// 2^63: the first double past the 64-bit signed range.
constexpr double kTwo63 = 9223372036854775808.0;
} // namespace

const json *member(const json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<qint64> truncToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < -kTwo63 || t >= kTwo63) return std::nullopt;
    return static_cast<qint64>(t);
}

std::optional<qint64> roundToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return truncToInt(std::round(value)); // std::round: halves away from zero
}

std::optional<qint64> parseIntText(const QString &text) {
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < s.size() && s[i] == QLatin1Char('0') && (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return std::nullopt;
    // Magnitude up to 2^63 (the most negative value); more is out of range.
    constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    unsigned __int128 magnitude = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return std::nullopt;
    }
    if (!negative && magnitude == limit) return std::nullopt;
    if (negative) return static_cast<qint64>(-static_cast<__int128>(magnitude));
    return static_cast<qint64>(magnitude);
}

std::optional<double> parseDecimalText(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QString s = text.trimmed();
    if (!pattern.match(s).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {
std::optional<qint64> lenientInt(const json *value, bool booleans) {
    if (!value) return std::nullopt;
    switch (value->type()) {
    case json::value_t::number_integer:
        return value->get<qint64>();
    case json::value_t::number_unsigned: {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(u);
    }
    case json::value_t::number_float:
        return truncToInt(value->get<double>());
    case json::value_t::string:
        return parseIntText(QString::fromStdString(value->get<std::string>()));
    case json::value_t::boolean:
        if (!booleans) return std::nullopt;
        return value->get<bool>() ? 1 : 0;
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<qint64> asInt(const json *value) { return lenientInt(value, true); }

std::optional<qint64> asAmountInt(const json *value) { return lenientInt(value, false); }

QString textForm(const json *value) {
    if (!value || value->is_null()) return QString();
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    // Numbers and booleans print as their own text; objects and arrays as JSON.
    return QString::fromStdString(value->dump(-1, ' ', false, json::error_handler_t::replace));
}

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
    if (const auto i = parseIntText(text)) return static_cast<double>(*i);
    return parseDecimalText(text);
}

std::optional<qint64> yuanToFen(const json *value) {
    if (!value || value->is_null()) return std::nullopt;
    const auto yuan = parseDecimalText(textForm(value));
    if (!yuan) return std::nullopt;
    return roundToInt(*yuan * 100.0);
}

} // namespace models

/*
 * Converts doubles and text to 64-bit integers or finite doubles, answering nullopt where the
 * value is malformed or does not fit. The functions share no state, and range checks come before
 * each narrowing cast.
 */
#include "platform/json_text.h"

#include <QRegularExpression>

#include <cmath>

namespace platform {

namespace {
// 2^63: the first double past the 64-bit signed range.
constexpr double kTwo63 = 9223372036854775808.0;
} // namespace

std::optional<qint64> truncToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    // The bounds differ because -2^63 fits in qint64 while 2^63 does not. Casting a double outside
    // the range would be undefined behaviour.
    if (t < -kTwo63 || t >= kTwo63) return std::nullopt;
    return static_cast<qint64>(t);
}

std::optional<qint64> parseIntText(const QString &text, IntText form) {
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (form == IntText::decimalOrHex && i + 1 < s.size() && s[i] == QLatin1Char('0') &&
        (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the sign or prefix: "", "-" and, in the hexadecimal form, "0x" end
    // here.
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
        // Checked after every digit, so the next multiplication starts from at most 2^63 and
        // cannot overflow 128 bits, however long the text is.
        if (magnitude > limit) return std::nullopt;
    }
    // "-9223372036854775808" passes, the same digits without the minus do not.
    if (!negative && magnitude == limit) return std::nullopt;
    // Negated in 128 bits, since a magnitude of 2^63 has no positive qint64.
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

} // namespace platform

#include "services/singbox/utf8_text.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The code point that begins at `i` (valid UTF-8 assumed) and its length in bytes.
char32_t decodeAt(std::string_view s, size_t i, size_t *length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        *length = 1;
        return b0;
    }
    if (b0 < 0xE0) {
        *length = 2;
        return (char32_t(b0 & 0x1F) << 6) | cont(1);
    }
    if (b0 < 0xF0) {
        *length = 3;
        return (char32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    }
    *length = 4;
    return (char32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

// QChar::isSpace: ASCII blanks and controls 9 to 13, NEL, NBSP and the Unicode
// separators (Zs, Zl, Zp).
bool isSpace(char32_t c) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
    if (c < 0x80) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A code point's place in UTF-16 order: supplementary characters (written as surrogates
// D800 to DFFF) sort before U+E000 to U+FFFF.
std::uint32_t utf16Rank(char32_t c) {
    if (c >= 0x10000) return 0xD800 + ((c - 0x10000) >> 10);
    return c;
}

// ASCII by hand; other text as QString maps it.
std::string mapCase(std::string_view text, bool upper) {
    if (!isAscii(text)) {
        const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return (upper ? q.toUpper() : q.toLower()).toStdString();
    }
    std::string out(text);
    for (char &c : out) {
        if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

} // namespace

namespace utf8 {

bool isValid(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == n) break;
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) length = 2, min = 0x80;
        else if (b0 >= 0xE0 && b0 <= 0xEF) length = 3, min = 0x800;
        else if (b0 >= 0xF0 && b0 <= 0xF4) length = 4, min = 0x10000;
        else return false;
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        size_t decoded = 0;
        const char32_t c = decodeAt(s, i, &decoded);
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!isSpace(decodeAt(text, begin, &length))) break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        size_t length = 0;
        if (!isSpace(decodeAt(text, lead, &length))) break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

std::string toLower(std::string_view text) { return mapCase(text, false); }

std::string toUpper(std::string_view text) { return mapCase(text, true); }

bool utf16Less(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    if (i == common) return a.size() < b.size();
    // Back to the first byte of the character in which the two differ; the bytes before
    // it are equal, so it starts at the same place in both.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
    size_t la = 0;
    size_t lb = 0;
    const char32_t ca = decodeAt(a, i, &la);
    const char32_t cb = decodeAt(b, i, &lb);
    const std::uint32_t ra = utf16Rank(ca);
    const std::uint32_t rb = utf16Rank(cb);
    if (ra != rb) return ra < rb;
    return ca < cb;  // two supplementary characters with the same high surrogate
}

} // namespace utf8

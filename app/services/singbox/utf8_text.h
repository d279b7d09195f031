#pragma once
// Small operations on UTF-8 text, for the paths that read and write node records in
// bulk without going through QString. Each behaves as its QString counterpart would.

#include <string>
#include <string_view>

namespace utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValid(std::string_view bytes);

// The text without the leading and trailing white space that QString::trimmed removes.
std::string_view trimmed(std::string_view text);

// Case mapping as QString::toLower and QString::toUpper do it.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

// true when `a` comes before `b` in the order of their UTF-16 code units (the order of
// QString's comparison); both must be valid UTF-8.
bool utf16Less(std::string_view a, std::string_view b);

} // namespace utf8

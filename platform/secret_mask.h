#pragma once
// What the core writes about a configuration can quote the configuration's secrets (a
// password in a decode error, a uuid in a failing outbound, an address with its
// credentials). Its output passes through here before it reaches a log or an error
// text: App's engine and the privileged helper mask it alike.
//
// Plain C++ (no Qt), header only.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The secrets of a core configuration document: every non-empty text of a member named
// "password", "uuid" or "secret", at any depth, in document order. `Json` is either of
// nlohmann's document types.
template<class Json>
void collectConfigSecrets(const Json &value, std::vector<std::string> &out) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string &key = it.key();
            const bool secret = key == "password" || key == "uuid" || key == "secret";
            if (secret && it->is_string() && !it->template get_ref<const std::string &>().empty())
                out.push_back(it->template get<std::string>());
            else collectConfigSecrets(*it, out);
        }
    } else if (value.is_array()) {
        for (const auto &item : value) collectConfigSecrets(item, out);
    }
}

namespace secret_mask_detail {

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isWordChar(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isSchemeChar(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'; }
// A word begins at `i`: the text before it ends in no letter, digit or underscore.
inline bool startsWord(const std::string &text, size_t i) { return i == 0 || !isWordChar(text[i - 1]); }

inline bool startsWithFolded(std::string_view text, std::string_view lowerWord) {
    if (text.size() < lowerWord.size()) return false;
    for (size_t i = 0; i < lowerWord.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lowerWord[i]) return false;
    }
    return true;
}

// An address that starts at `i`: a letter at the start of a word, letters, digits, "+",
// "." or "-", "://", then at least one character that is not white space. What follows
// "://" up to the next white space is its secret part; sets where it begins and ends.
inline bool addressAt(const std::string &text, size_t i, size_t &secretBegin, size_t &secretEnd) {
    if (!isAsciiLetter(text[i])) return false;
    size_t j = i;
    while (j < text.size() && isSchemeChar(text[j])) ++j;
    if (text.compare(j, 3, "://") != 0 || j + 3 >= text.size() || isSpace(text[j + 3])) return false;
    secretBegin = secretEnd = j + 3;
    while (secretEnd < text.size() && !isSpace(text[secretEnd])) ++secretEnd;
    return true;
}

// A pair that starts at `i`: a password-like name (in any letter case), an optional
// quote, ":" or "=" with blanks around it, an optional quote, then its value up to white
// space, a quote, "," or "}". Sets where the value begins and ends.
inline bool pairAt(const std::string &text, size_t i, size_t &valueBegin, size_t &valueEnd) {
    static constexpr std::string_view names[] = {"password", "passwd", "secret", "token", "uuid", "psk", "auth"};
    auto valueChar = [](char c) { return !isSpace(c) && c != '"' && c != ',' && c != '}'; };
    for (const std::string_view name : names) {
        if (!startsWithFolded(std::string_view(text).substr(i), name)) continue;
        size_t j = i + name.size();
        if (j < text.size() && text[j] == '"') ++j;
        while (j < text.size() && isSpace(text[j])) ++j;
        if (j >= text.size() || (text[j] != ':' && text[j] != '=')) continue;
        ++j;
        while (j < text.size() && isSpace(text[j])) ++j;
        if (j < text.size() && text[j] == '"') ++j;
        if (j >= text.size() || !valueChar(text[j])) continue;
        valueBegin = valueEnd = j;
        while (valueEnd < text.size() && valueChar(text[valueEnd])) ++valueEnd;
        return true;
    }
    return false;
}

// `text` with the secret part of every match that `at` finds at the start of a word
// replaced by "***", left to right: "https://***", "password=***".
template<class Matcher>
std::string maskEach(const std::string &text, Matcher at) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t begin = 0, end = 0;
        if (isWordChar(text[i]) && startsWord(text, i) && at(text, i, begin, end)) {
            out.append(text, i, begin - i);
            out += "***";
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace secret_mask_detail

// `text` with every secret of four bytes or more replaced by "***" (the longest first, so
// one that contains another goes whole), then every address masked after its scheme and
// every value after a password-like name.
inline std::string maskSecrets(std::string text, std::vector<std::string> secrets) {
    std::stable_sort(secrets.begin(), secrets.end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &secret : secrets) {
        if (secret.size() < 4) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    using namespace secret_mask_detail;
    return maskEach(maskEach(text, addressAt), pairAt);
}

} // namespace platform

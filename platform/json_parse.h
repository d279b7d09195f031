#pragma once
// JSON text that comes from outside the program (panel answers, subscriptions and share
// links, the core's control API, the helper's requests, files read back), parsed with a
// cap on nesting.
//
// nlohmann parses iteratively, but copying, comparing, dumping and destroying a value
// recurse once per level, so a document nested some ten thousand levels deep would
// exhaust the stack long after it was accepted. No document this system reads needs
// more than a few levels; anything deeper than kMaxJsonDepth is refused before parsing.
//
// Plain C++ over nlohmann (no Qt), header only: every program of the project can use it.

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Objects and arrays may nest this deep; one level more is refused.
inline constexpr int kMaxJsonDepth = 64;

// True when no object or array of `text` lies deeper than `maxDepth`. Brackets inside
// strings do not count; the text need not be valid JSON (parsing judges that).
inline bool jsonDepthWithin(std::string_view text, int maxDepth = kMaxJsonDepth) noexcept {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// Text that is not JSON, or JSON nested too deeply.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed value; nullopt when the text is not JSON or is nested too deeply.
// Json is nlohmann::json or nlohmann::ordered_json.
template<class Json = nlohmann::json>
std::optional<Json> parseJson(std::string_view text, int maxDepth = kMaxJsonDepth) {
    if (!jsonDepthWithin(text, maxDepth)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The same, failing with JsonParseError.
template<class Json = nlohmann::json>
Json parseJsonOrThrow(std::string_view text, int maxDepth = kMaxJsonDepth) {
    if (!jsonDepthWithin(text, maxDepth))
        throw JsonParseError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) throw JsonParseError("not valid JSON");
    return value;
}

} // namespace platform

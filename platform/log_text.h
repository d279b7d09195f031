#pragma once
// Outside text (a peer's executable path, the core's output, panel answers, node names)
// written into a log line. Control characters become escapes ("\n", "\r", "\t", "\x1B",
// "\u0085", "\u2028"), so such a text can neither start a log line of its own nor send a
// sequence to the terminal that shows the log.
//
// Plain C++ (no Qt), header only: the helper's log and App's logger share it.

#include <string>
#include <string_view>

namespace platform {

enum class LineBreaks {
    escape, // "\n" written as an escape too: the text stays on its line
    keep,   // line feeds kept (a message of several lines of its own)
};

inline std::string escapeControls(std::string_view utf8, LineBreaks breaks = LineBreaks::escape) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n':
                out += breaks == LineBreaks::keep ? "\n" : "\\n";
                break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
            continue;
        }
        // C1 controls (U+0080 to U+009F), the line and paragraph separators (U+2028,
        // U+2029) as their UTF-8 sequences.
        const auto next = [&](size_t k) { return i + k < n ? static_cast<unsigned char>(utf8[i + k]) : 0; };
        if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            out += "\\u00";
            out += hex[next(1) >> 4];
            out += hex[next(1) & 0xF];
            i += 1;
            continue;
        }
        if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out += char(c);
    }
    return out;
}

} // namespace platform

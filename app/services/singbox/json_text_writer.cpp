/*
 * Appends JSON to the caller's string as the calls arrive. A stack with one flag per open
 * container records whether it is still empty, which decides commas and line breaks. A key writes
 * its own separator and sets a flag that makes the following value skip its own. The caller keeps
 * the calls in order: a key needs an open object, and each end needs its begin.
 */
#include "services/singbox/json_text_writer.h"

#include <cstring>

namespace {

// Whether any of the eight bytes is a control character, a quote or a backslash (the
// usual tests for a zero byte, on the word itself and on its differences from '"' and
// '\\'; bytes from 0x80 on never match).
bool needsEscape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Subtracting 1 from each byte sets the top bit where the byte was zero; ~x drops bytes whose
    // top bit was already set. XOR with a repeated character turns a match into zero.
    const auto zeroIn = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // The same test with 0x20 finds bytes below 0x20. A borrow into the next byte starts only at a
    // real match, so the answer for the whole word stays exact.
    const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
    return (control | zeroIn(word ^ (ones * '"')) | zeroIn(word ^ (ones * '\\'))) != 0;
}

// A text with nothing to escape, short enough for the writers' stack buffers.
bool shortAndPlain(std::string_view text) {
    // 96 bytes plus two quotes make 98, which fits the 100-byte buffer in appendEscaped and is
    // counted into the larger one in key.
    if (text.size() > 96) return false;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (needsEscape(word)) return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Writes `text` in quotes at `at`; the room is there.
char *putQuoted(char *at, std::string_view text) {
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    return at;
}

void appendEscaped(std::string &out, std::string_view text) {
    static const char *hex = "0123456789abcdef";
    if (shortAndPlain(text)) {
        char buffer[100];
        out.append(buffer, size_t(putQuoted(buffer, text) - buffer));
        return;
    }
    out += '"';
    // Start of the text not yet copied; plain stretches are appended in one go when an escape or
    // the end is reached.
    size_t run = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!needsEscape(word)) {
                i += 8;
                continue;
            }
        }
        // The word holds something to escape, or fewer than eight bytes remain, so one byte is
        // handled before the word test is tried again.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        run = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

} // namespace

JsonTextWriter::JsonTextWriter(std::string &out, Form form) : m_out(out), m_form(form) {}

JsonTextWriter JsonTextWriter::continuing(std::string &out, int depth) {
    JsonTextWriter writer(out, Form::Indented);
    // The one open container stands for the surrounding array, so depth 2 gives base depth 1 and
    // an indentation of 2 * (1 + 1) = 4 blanks, and the first element starts with a comma.
    writer.m_baseDepth = size_t(depth) - 1;
    writer.m_empty.push_back(false);
    return writer;
}

void JsonTextWriter::newLine(size_t depth) {
    static const std::string blanks = '\n' + std::string(64, ' ');
    const size_t indent = 2 * (m_baseDepth + depth);
    // The prepared text is a line break and 64 blanks, 65 characters, so an indentation of up to
    // 64 is one append.
    if (indent < blanks.size()) {
        m_out.append(blanks.data(), indent + 1);
    } else {
        m_out += '\n';
        m_out.append(indent, ' ');
    }
}

void JsonTextWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_empty.empty()) return;  // the top-level value
    if (!m_empty.back()) m_out += ',';
    m_empty.back() = false;
    if (m_form == Form::Indented) newLine(m_empty.size());
}

JsonTextWriter &JsonTextWriter::key(std::string_view name) {
    const bool first = m_empty.back();
    m_empty.back() = false;
    const bool indented = m_form == Form::Indented;
    const size_t indent = indented ? 2 * (m_baseDepth + m_empty.size()) : 0;
    // Mostly one piece: separator, line break, indentation, the quoted key and the colon.
    if (indent <= 64 && shortAndPlain(name)) {
        // At most 1 comma, 1 line break, 64 blanks, 98 for the quoted name, and 2 for the colon
        // and its blank: 166 of 180.
        char buffer[180];
        char *at = buffer;
        if (!first) *at++ = ',';
        if (indented) {
            *at++ = '\n';
            std::memset(at, ' ', indent);
            at += indent;
        }
        at = putQuoted(at, name);
        *at++ = ':';
        if (indented) *at++ = ' ';
        m_out.append(buffer, size_t(at - buffer));
        m_afterKey = true;
        return *this;
    }
    if (!first) m_out += ',';
    if (indented) newLine(m_empty.size());
    appendEscaped(m_out, name);
    m_out += m_form == Form::Indented ? ": " : ":";
    m_afterKey = true;
    return *this;
}

void JsonTextWriter::open(char bracket) {
    beforeValue();
    m_out += bracket;
    m_empty.push_back(true);
}

void JsonTextWriter::close(char bracket) {
    const bool empty = m_empty.back();
    // Popped first, so the bracket lines up with the line that opened it.
    m_empty.pop_back();
    if (!empty && m_form == Form::Indented) newLine(m_empty.size());
    m_out += bracket;
}

void JsonTextWriter::beginObject() { open('{'); }
void JsonTextWriter::endObject() { close('}'); }
void JsonTextWriter::beginArray() { open('['); }
void JsonTextWriter::endArray() { close(']'); }

void JsonTextWriter::string(std::string_view text) {
    beforeValue();
    appendEscaped(m_out, text);
}

void JsonTextWriter::number(std::int64_t value) {
    beforeValue();
    m_out += std::to_string(value);
}

void JsonTextWriter::boolean(bool value) {
    beforeValue();
    m_out += value ? "true" : "false";
}

void JsonTextWriter::null() {
    beforeValue();
    m_out += "null";
}

void JsonTextWriter::value(const nlohmann::ordered_json &value) {
    using Json = nlohmann::ordered_json;
    switch (value.type()) {
    case Json::value_t::object:
        beginObject();
        for (auto it = value.begin(); it != value.end(); ++it) {
            key(it.key());
            this->value(it.value());
        }
        endObject();
        return;
    case Json::value_t::array:
        beginArray();
        for (const auto &item : value) this->value(item);
        endArray();
        return;
    case Json::value_t::string: string(value.get_ref<const std::string &>()); return;
    case Json::value_t::boolean: boolean(value.get<bool>()); return;
    // Signed integers only; an unsigned value can exceed std::int64_t and goes to the default
    // branch.
    case Json::value_t::number_integer: number(value.get<std::int64_t>()); return;
    case Json::value_t::null: null(); return;
    default:
        // Unsigned and floating-point numbers in the library's own notation.
        beforeValue();
        m_out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

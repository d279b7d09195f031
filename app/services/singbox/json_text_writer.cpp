#include "services/singbox/json_text_writer.h"

namespace {

void appendEscaped(std::string &out, std::string_view text) {
    static const char *hex = "0123456789abcdef";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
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
    out.append(text, run, std::string_view::npos);
    out += '"';
}

} // namespace

JsonTextWriter::JsonTextWriter(std::string &out, Form form) : m_out(out), m_form(form) {}

JsonTextWriter JsonTextWriter::continuing(std::string &out, int depth) {
    JsonTextWriter writer(out, Form::Indented);
    writer.m_baseDepth = size_t(depth) - 1;
    writer.m_empty.push_back(false);
    return writer;
}

void JsonTextWriter::newLine(size_t depth) {
    m_out += '\n';
    m_out.append(2 * (m_baseDepth + depth), ' ');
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
    if (!m_empty.back()) m_out += ',';
    m_empty.back() = false;
    if (m_form == Form::Indented) newLine(m_empty.size());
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
    case Json::value_t::number_integer: number(value.get<std::int64_t>()); return;
    case Json::value_t::null: null(); return;
    default:
        // Unsigned and floating-point numbers in the library's own notation.
        beforeValue();
        m_out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

void JsonTextWriter::appendElements(std::string_view text) {
    if (text.empty()) return;
    m_empty.back() = false;
    m_out += text;
}

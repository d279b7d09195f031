#pragma once
// Writes JSON text straight into a byte buffer, member by member, without building the
// value first. Two forms:
// - indented: two blanks per level, one member or element per line, ": " after a key,
//   "[]" and "{}" for empty containers (the form of the core's configuration document,
//   the same as nlohmann::json's dump(2));
// - compact: no blanks and no line breaks (the same as dump()).
// Texts are written as UTF-8 as they are; only the quote, the backslash and control
// characters are escaped.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonTextWriter {
public:
    enum class Form { Indented, Compact };

    explicit JsonTextWriter(std::string &out, Form form = Form::Indented);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The key of the next member of the current object; the value follows.
    JsonTextWriter &key(std::string_view name);

    void string(std::string_view text);
    void number(std::int64_t value);
    void boolean(bool value);
    void null();
    // Any value, containers included, in the writer's form.
    void value(const nlohmann::ordered_json &value);

    // A writer for elements of an array that already has elements, `depth` levels deep:
    // each element is preceded by its separator, so its output can be placed in that
    // array's text after any element.
    static JsonTextWriter continuing(std::string &out, int depth);

private:
    void beforeValue();
    void newLine(size_t depth);
    void open(char bracket);
    void close(char bracket);

    std::string &m_out;
    Form m_form;
    std::vector<bool> m_empty;  // one per open container: nothing written in it yet
    size_t m_baseDepth = 0;
    bool m_afterKey = false;
};

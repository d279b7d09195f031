// Parsing outside JSON with the nesting cap.

#include "platform/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds all the openings first, then as many closings: depth 2 gives "[[]]", so by default the
// result is well-formed JSON whose innermost array is empty. Depth 0 gives an empty text, which is
// not JSON.
std::string nested(int depth, const std::string &open = "[", const std::string &close = "]") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

} // namespace

TEST(JsonParse, NestingUpToTheCapParsesOneLevelMoreIsRefused) {
    EXPECT_TRUE(platform::parseJson(nested(platform::kMaxJsonDepth)));
    EXPECT_FALSE(platform::parseJson(nested(platform::kMaxJsonDepth + 1)));
    // Objects count as arrays do.
    std::string objects;
    // The <= runs one time more than the cap, matching the cap + 1 closing braces below. With the
    // 1 in the middle the text is valid JSON, so only its depth can get it refused.
    for (int i = 0; i <= platform::kMaxJsonDepth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(platform::kMaxJsonDepth + 1, '}');
    EXPECT_FALSE(platform::parseJson(objects));
    EXPECT_THROW(platform::parseJsonOrThrow(objects), platform::JsonParseError);
}

TEST(JsonParse, AHundredThousandLevelsAreRefusedWithoutParsing) {
    const std::string deep = nested(100000);
    EXPECT_FALSE(platform::parseJson(deep));
    EXPECT_FALSE(platform::parseJson<nlohmann::ordered_json>(deep));
    // Unclosed: refused just the same, long before the end of the text.
    EXPECT_FALSE(platform::jsonDepthWithin(std::string(100000, '[')));
}

TEST(JsonParse, BracketsInsideStringsDoNotCount) {
    const std::string manyInText = "{\"s\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}";
    const auto value = platform::parseJson(manyInText);
    ASSERT_TRUE(value);
    // 500 brackets, the escaped quote decoded to one character, and 500 braces make 1001.
    EXPECT_EQ((*value)["s"].get<std::string>().size(), 1001u);
    // An escaped backslash ends the escape: the quote after it closes the string.
    EXPECT_TRUE(platform::jsonDepthWithin("[\"\\\\\", [1]]", 2));
    // The scanned text is ["\\", [[1]]], three levels deep against a limit of 2. If the closing
    // quote were taken as escaped, the later brackets would count as string text and this would
    // pass.
    EXPECT_FALSE(platform::jsonDepthWithin("[\"\\\\\", [[1]]]", 2));
}

TEST(JsonParse, TextThatIsNotJsonGivesNothingOrTheError) {
    // The last case is a complete object followed by more text: a valid beginning is not enough.
    for (const char *text : {"", "{", "[1,]", "nope", "{\"a\":1} x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::parseJson(text));
        EXPECT_THROW(platform::parseJsonOrThrow(text), platform::JsonParseError);
    }
    EXPECT_EQ(platform::parseJsonOrThrow("\"x\""), "x");
}

TEST(JsonParse, OrderedFormKeepsMemberOrder) {
    const auto value = platform::parseJson<nlohmann::ordered_json>(R"({"b":1,"a":2})");
    ASSERT_TRUE(value);
    // The default json type sorts its members and would give "a" first here.
    EXPECT_EQ(value->begin().key(), "b");
}

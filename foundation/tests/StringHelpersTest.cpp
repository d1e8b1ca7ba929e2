/*
 * Runs tables of inputs and expected results through the string helpers: splitting, file name
 * clean-up, formatting, comparison without regard to case, and number parsing. Output variables
 * start with a leftover value where a helper must overwrite them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/StringHelpers.h"

namespace {

TEST(SplitString, Table) {
    // Separators are a set of characters, and runs of them give no empty tokens: "  a, b,,c "
    // splits into three. With an empty set the whole text is one token.
    const struct {
        const char* text;
        const char* separators;
        std::vector<std::string> tokens;
    } cases[] = {
        {"  a, b,,c ", " ,", {"a", "b", "c"}},
        {"", " ", {}},
        {" , ,", " ,", {}},
        {"abc", " ", {"abc"}},
        {"abc", "", {"abc"}},
        {";a;;b;", ";", {"a", "b"}},
        {"key=value", "=", {"key", "value"}},
    };
    for (const auto& c : cases) {
        // The old token must be replaced, not added to.
        std::vector<std::string> tokens = {"stale"};
        EXPECT_EQ(kz::splitString(c.text, c.separators, tokens), c.tokens.size()) << c.text;
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
}

TEST(ReplaceInvalidFileNameChars, Table) {
    const struct {
        const char* in;
        const char* out;
        int count;
    } cases[] = {
        {"a:b/c", "a_b_c", 2}, {"<>:\"/\\|?*", "_________", 9}, {"plain name.txt", "plain name.txt", 0},
        {"", "", 0},           {"C:\\cam\\01", "C__cam_01", 3},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        // Works in place and returns the number of characters replaced: in C:\cam\01 the colon and
        // two backslashes make 3.
        EXPECT_EQ(kz::replaceInvalidFileNameChars(s, '_'), c.count) << c.in;
        EXPECT_EQ(s, c.out);
    }
}

TEST(FormatString, LongTextIsProducedWhole) {
    const std::string long300(300, 'x');
    EXPECT_EQ(kz::formatString("%s", long300.c_str()), long300);
    EXPECT_EQ(kz::formatString("%d-%s-%zu", -3, "a", size_t{7}), "-3-a-7");
    std::string target = "old";
    // The result is the length without the terminator: 300 characters plus "!" give 301.
    EXPECT_EQ(kz::assignFormatted(target, "%s!", long300.c_str()), 301);
    EXPECT_EQ(target, long300 + "!");
}

TEST(CompareNoCase, Table) {
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"abc", "ABC", 0},
        {"b.png", "C.bmp", -1},
        {"a.png", "A.png.jpg", -1},
        {"A.png.jpg", "a.png", 1},
        {"", "", 0},
        {"", "a", -1},
        {"Z", "a", 1},
        {"a_", "A^", 1},  // '_' is above '^' once both are upper case
    };
    for (const auto& c : cases)
        EXPECT_EQ(kz::compareNoCase(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_TRUE(kz::lessNoCase("b.png", "C.bmp"));
    EXPECT_FALSE(kz::lessNoCase("abc", "ABC"));
}

TEST(EndsWithNoCase, Table) {
    EXPECT_TRUE(kz::endsWithNoCase("IMAGE.PNG", ".png"));
    // A text shorter than the suffix can't match, even if it equals the suffix's tail.
    EXPECT_FALSE(kz::endsWithNoCase("png", ".png"));
    EXPECT_TRUE(kz::endsWithNoCase(".png", ".PNG"));
    EXPECT_TRUE(kz::endsWithNoCase("x", ""));
}

}  // namespace

namespace {

TEST(StringToInt, DecimalAndHexadecimalTexts) {
    // In decimal mode a letter from a to f drops the digits before it, so "12a4" gives 4 and "1A"
    // gives 0, while z ends the number and "123z9" gives 123. A leading 0x selects hexadecimal by
    // itself, but not after a minus sign. Large values wrap modulo 2^32: 4294967295 becomes -1.
    struct Case {
        std::string text;
        bool hexadecimal;
        int32_t value;
    } const cases[] = {
        {"0x1A", false, 26},  {"0x1A", true, 26},    {"0X1a", false, 26},       {"1A", true, 26},
        {"1A", false, 0},     {"-12", false, -12},   {"12a4", false, 4},        {" 7", false, 0},
        {"-", false, 0},      {"-0x10", false, 0},   {"", true, 0},             {"0", false, 0},
        {"-ff", true, -255},  {"123z9", false, 123}, {"4294967295", false, -1}, {"4294967296", false, 0},
        {"0x", false, 0},     {"x12", false, 0},     {"2147483648", false, INT32_MIN},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a text without a number must actively store 0.
        int32_t value = 99;
        kz::stringToInt(c.text, value, c.hexadecimal);
        EXPECT_EQ(value, c.value) << '"' << c.text << "\" hexadecimal " << c.hexadecimal;
    }
}

TEST(StringToInt, StopsAtAnEmbeddedZeroByte) {
    int32_t value = 0;
    // The literal is split because "\034" would be read as one octal escape. The length of 5
    // carries the zero byte and the digits after it into the string.
    kz::stringToInt(std::string("12\0" "34", 5), value, false);
    EXPECT_EQ(value, 12);
}

}  // namespace

#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace fm::text {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChangeCase) {
    EXPECT_EQ(ascii_lower('A'), 'a');
    EXPECT_EQ(ascii_lower('Z'), 'z');
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('z'), 'Z');
    // The neighbours of the letter ranges and bytes of UTF-8 stay as they are.
    for (char c : std::string_view("@[`{09 \x80\xC3\xFF")) {
        EXPECT_EQ(ascii_lower(c), c);
        EXPECT_EQ(ascii_upper(c), c);
    }
}

TEST(AsciiCase, EqualityAndPrefixIgnoreOnlyAsciiCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Content-Type", "content-TYPE", true},
        {"INBOX", "inbox", true},
        {"inbox", "inbox ", false},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII, compared exactly
        {"\xC3\x84", "\xC3\x84", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(istarts_with("MAILTO:someone", "mailto:"));
    EXPECT_TRUE(istarts_with("www.", "WWW."));
    EXPECT_FALSE(istarts_with("mail", "mailto:"));
    EXPECT_TRUE(istarts_with("anything", ""));
}

TEST(HexValue, DigitsInEitherCaseAndNothingElse) {
    EXPECT_EQ(hex_value('0'), 0);
    EXPECT_EQ(hex_value('9'), 9);
    EXPECT_EQ(hex_value('a'), 10);
    EXPECT_EQ(hex_value('F'), 15);
    for (char32_t c : std::u32string_view(U"/:@G`g \uFF10\uFF21")) EXPECT_EQ(hex_value(c), -1);
    // A byte of 0x80 or above seen through a signed char is no digit.
    EXPECT_EQ(hex_value('\xB0'), -1);
    EXPECT_EQ(hex_value(static_cast<char32_t>(-1)), -1);
}

TEST(AppendUtf8, EachLengthAtItsBoundaries) {
    struct Case {
        char32_t cp;
        std::string_view bytes;
    };
    const Case cases[] = {
        {0x00, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<unsigned>(c.cp);
    }
}

TEST(Trim, UnicodeWhiteSpaceAtEitherEnd) {
    struct Case {
        std::string_view text, both, start, end;
    };
    const Case cases[] = {
        {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
        {"\xC2\xA0x\xE2\x80\x83", "x", "x\xE2\x80\x83", "\xC2\xA0x"},
        {"\x1Cx\x85", "\x1Cx\x85", "\x1Cx\x85", "\x1Cx\x85"},  // not white space; a lone 0x85 byte is broken
        {"\xC2\x85x", "x", "x", "\xC2\x85x"},  // U+0085 is
        {"   ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.both) << c.text;
        EXPECT_EQ(trim_start(c.text), c.start) << c.text;
        EXPECT_EQ(trim_end(c.text), c.end) << c.text;
    }
    EXPECT_TRUE(is_white_space(0x3000));
    EXPECT_FALSE(is_white_space(0x200B));
}

TEST(Text, UnicodeLowerUsesFullCaseMapping) {
    struct Case {
        std::string_view in, out;
    };
    constexpr Case cases[] = {{"ABC def", "abc def"}, {"\u00C9T\u00C9", "\u00E9t\u00E9"},
                              {"URSPR\u00DCNGLICHE", "urspr\u00FCngliche"},
                              {"\u0130", "i\u0307"}, {"\u03A3\u0391", "\u03C3\u03B1"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace fm::text

#include "ffi/agent/sanitize.h"

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace fm::ffi::agent::sanitize {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

const std::string kZwj = "\u200D";
const std::string kZwnj = "\u200C";
const std::string kVs16 = "\uFE0F";
const std::string kFamily = "\U0001F468" + kZwj + "\U0001F469" + kZwj + "\U0001F467";
const std::string kPersian = "\u0645\u06CC";  // two joining letters

struct Case {
    const char* name;
    std::string text;
    std::string revealed;  // reveal_hidden_chars
    std::string stripped;  // strip_hidden_chars
    std::uint32_t removed;
    std::string in_place;  // reveal_in_place
};

TEST(HiddenChars, Cases) {
    const Case cases[] = {
        {"plain", "Hallo Welt\twie\n", "Hallo Welt\twie\n", "Hallo Welt\twie\n", 0,
         "Hallo Welt\twie\n"},
        {"family emoji", kFamily, kFamily, kFamily, 0, kFamily},
        {"heart + VS16", "\u2764" + kVs16, "\u2764" + kVs16, "\u2764" + kVs16, 0, "\u2764" + kVs16},
        {"keycap", "1" + kVs16 + "\u20E3", "1" + kVs16 + "\u20E3", "1" + kVs16 + "\u20E3", 0,
         "1" + kVs16 + "\u20E3"},
        {"VS16 after a letter", "a" + kVs16, "a\u27E6U+FE0F\u27E7", "a", 1, "a\u27E6U+FE0F\u27E7"},
        {"VS16 at the start", kVs16 + "x", "\u27E6U+FE0F\u27E7x", "x", 1, "\u27E6U+FE0F\u27E7x"},
        {"ZWJ between Latin letters", "a" + kZwj + "b", "a\u27E6U+200D\u27E7b", "ab", 1,
         "a\u27E6U+200D\u27E7b"},
        {"ZWJ after emoji + VS16", "\u2764" + kVs16 + kZwj + "\U0001F525",
         "\u2764" + kVs16 + kZwj + "\U0001F525", "\u2764" + kVs16 + kZwj + "\U0001F525", 0,
         "\u2764" + kVs16 + kZwj + "\U0001F525"},
        {"ZWJ after a lone VS16", kVs16 + kZwj + "\u2764",
         "\u27E6U+FE0F\u27E7\u27E6U+200D\u27E7\u2764", "\u2764", 2,
         "\u27E6U+FE0F\u27E7\u27E6U+200D\u27E7\u2764"},
        {"ZWJ at the end", "\u2764" + kZwj, "\u2764\u27E6U+200D\u27E7", "\u2764", 1,
         "\u2764\u27E6U+200D\u27E7"},
        {"ZWNJ between Persian letters", "\u0645" + kZwnj + "\u06CC", "\u0645" + kZwnj + "\u06CC",
         "\u0645" + kZwnj + "\u06CC", 0, "\u0645" + kZwnj + "\u06CC"},
        {"ZWNJ at the start", kZwnj + kPersian, "\u27E6U+200C\u27E7" + kPersian, kPersian, 1,
         "\u27E6U+200C\u27E7" + kPersian},
        {"ZWNJ at the end", kPersian + kZwnj, kPersian + "\u27E6U+200C\u27E7", kPersian, 1,
         kPersian + "\u27E6U+200C\u27E7"},
        {"ZWNJ before an Arabic digit", "\u0645" + kZwnj + "\u0663",
         "\u0645\u27E6U+200C\u27E7\u0663", "\u0645\u0663", 1, "\u0645\u27E6U+200C\u27E7\u0663"},
        {"RLO",
         "\u202E"
         "evil",
         "\u27E6U+202E\u27E7evil", "evil", 1, "\u27E6U+202E\u27E7evil"},
        {"tag character", "x\U000E0041", "x\u27E6U+E0041\u27E7", "x", 1, "x\u27E6U+E0041\u27E7"},
        {"BEL", "a\a", "a\u27E6U+0007\u27E7", "a", 1, "a\u27E6U+0007\u27E7"},
        {"NUL", std::string("a\0b", 3), "a\u27E6U+0000\u27E7b", "ab", 1, "a\u27E6U+0000\u27E7b"},
        {"CR LF", "a\r\nb", "a\u27E6U+000D\u27E7\nb", "a\nb", 1, "a\u27E6U+000D\u27E7\nb"},
        {"U+2028", "a\u2028b", "a\u2028b", "a\nb", 0, "a\u27E6U+2028\u27E7b"},
        {"U+2029 and U+000B", "a\u2029b\vc", "a\u2029b\u27E6U+000B\u27E7c", "a\nb\nc", 1,
         "a\u27E6U+2029\u27E7b\u27E6U+000B\u27E7c"},
        {"U+0085", "a\u0085", "a\u27E6U+0085\u27E7", "a\n", 1, "a\u27E6U+0085\u27E7"},
        {"invalid byte kept when clean",
         "a\xFF"
         "b",
         "a\xFF"
         "b",
         "a\xFF"
         "b",
         0,
         "a\xFF"
         "b"},
        // Rebuilt text never lets a hidden character reassemble from pieces.
        {"invalid bytes around a hidden char", "\xE2\u200B\x80\x8B",
         "\uFFFD\u27E6U+200B\u27E7\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", 1,
         "\uFFFD\u27E6U+200B\u27E7\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        const Revealed r = reveal_hidden_chars(c.text);
        EXPECT_EQ(r.text, c.revealed) << c.name;
        EXPECT_EQ(r.found, c.revealed != c.text) << c.name;
        const Stripped s = strip_hidden_chars(c.text);
        EXPECT_EQ(s.text, c.stripped) << c.name;
        EXPECT_EQ(s.removed, c.removed) << c.name;
        std::string in_place = c.text;
        EXPECT_EQ(reveal_in_place(in_place), c.in_place != c.text) << c.name;
        EXPECT_EQ(in_place, c.in_place) << c.name;
    }
}

TEST(HiddenChars, EveryHiddenCodePointIsRevealedAndStrippedAlone) {
    std::size_t count = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (!is_hidden_char(c)) continue;
        ++count;
        const std::string text = "x" + utf8(c) + "y";
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
        const Revealed r = reveal_hidden_chars(text);
        EXPECT_EQ(r.text, "x\u27E6U+" + std::string(hex) + "\u27E7y") << hex;
        EXPECT_TRUE(r.found) << hex;
        const Stripped s = strip_hidden_chars(text);
        EXPECT_EQ(s.text, is_line_break(c) ? "x\ny" : "xy") << hex;
        EXPECT_EQ(s.removed, 1u) << hex;
    }
    // The sizes of the table's ranges, summed.
    EXPECT_EQ(count, 9u + 21u + 33u + 1 + 1 + 1 + 2 + 5 + 5 + 5 + 5 + 10 + 1 + 16 + 1 + 1 + 3 + 1 +
                         1 + 16 + 4 + 8 + 128 + 240);
    for (char32_t visible : {U'\t', U'\n', U' ', U'a', char32_t{0x2028}, char32_t{0x2029},
                             char32_t{0x00A0}, char32_t{0x20E3}, char32_t{0xFFFD}}) {
        EXPECT_FALSE(is_hidden_char(visible)) << static_cast<unsigned>(visible);
    }
}

TEST(HiddenChars, JoiningLetters) {
    EXPECT_TRUE(is_joining_letter(0x0645));       // Arabic meem
    EXPECT_TRUE(is_joining_letter(0x0915));       // Devanagari ka
    EXPECT_FALSE(is_joining_letter(0x0663));      // Arabic-Indic digit: Numeric
    EXPECT_FALSE(is_joining_letter(0x061C));      // Arabic letter mark: hidden
    EXPECT_FALSE(is_joining_letter(0x1680 + 0));  // outside the scripts
    EXPECT_FALSE(is_joining_letter('a'));
}

// The one-pass walk of strip and reveal against the context rule applied to
// the decoded text, over random mixes of the characters whose treatment
// depends on their neighbours (well-formed text only, where both agree on
// every byte).
TEST(HiddenChars, WalkAgreesWithTheContextRule) {
    const std::vector<std::string> pieces = {
        "a",      "1",      "#",          "\u2764", "\U0001F468", kZwj, kZwnj,
        kVs16,    "\uFE0E", "\u0645",     "\u06CC", "\u0663",     "\r", "\n",
        "\u2028", "\u000B", "\U000E0041", "\u00AD", " "};
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        std::u32string chars;
        const int length = static_cast<int>(rng() % 10);
        for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
        for (std::size_t i = 0; i < text.size();) {
            std::int32_t j = 0;
            UChar32 c;
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + i), j,
                    static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i)), c);
            chars += static_cast<char32_t>(c);
            i += static_cast<std::size_t>(j);
        }
        std::string stripped;
        std::string revealed;
        std::uint32_t removed = 0;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            const char32_t c = chars[i];
            const bool hidden = hidden_at(std::span(chars.data(), chars.size()), i);
            if (is_line_break(c)) {
                stripped += '\n';
                removed += is_hidden_char(c) ? 1 : 0;
            } else if (hidden) {
                ++removed;
            } else {
                stripped += utf8(c);
            }
            if (hidden) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
                revealed += "\u27E6U+" + std::string(hex) + "\u27E7";
            } else {
                revealed += utf8(c);
            }
        }
        const Stripped s = strip_hidden_chars(text);
        ASSERT_EQ(s.text, stripped) << text;
        ASSERT_EQ(s.removed, removed) << text;
        ASSERT_EQ(reveal_hidden_chars(text).text, revealed) << text;
    }
}

TEST(ErrorDetails, StripsAndCutsEveryString) {
    std::string long_text(509, 'a');
    long_text += "\u00E9\u00E9\u00E9";  // crosses 512 inside a two-byte character
    nlohmann::json details = {{"a", "x\u200By"},
                              {"b", {1, "\u202Eq", nullptr, true}},
                              {"c", long_text},
                              {"d", {{"e", "\r\n"}}}};
    sanitize_error_details(details);
    EXPECT_EQ(details["a"], "xy");
    EXPECT_EQ(details["b"], nlohmann::json({1, "q", nullptr, true}));
    EXPECT_EQ(details["c"].get<std::string>(), std::string(509, 'a') + "\u00E9");
    EXPECT_EQ(details["d"]["e"], "\n");
    EXPECT_EQ(cut_at_char_boundary("ab\u00E9", 3), "ab");
    EXPECT_EQ(cut_at_char_boundary("abc", 3), "abc");
}

}  // namespace
}  // namespace fm::ffi::agent::sanitize

// Forgiving readers of the CSS values that decide whether text is hidden:
// colours, lengths, opacity and font sizes. None of them fails loudly: a
// value that does not read gives no result (or the unknown class) and the
// caller ignores the declaration. Keyword comparisons expect the caller to
// have lowered ASCII letters, unless a function says otherwise.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fm::mime::hidden {

// A declaration value without the "!important" at its end: trimmed, the run
// of ";" at the very end and the white space before it removed, and a final
// "!" whose following text is the word important (any ASCII case, white space
// around it allowed) removed. An earlier "!" is not considered.
struct ImportantSplit {
    std::string_view value;
    bool important = false;
};
ImportantSplit split_important(std::string_view value);

// split_important after each comment ("/*" to "*/", or to the end when
// unterminated) became one space.
struct CleanValue {
    std::string value;
    bool important = false;
};
CleanValue clean_value(std::string_view value);

// A leading number (sign, then digits and "."; no exponent) and the text after
// it as its unit. The unit keeps white space between number and unit, so
// "0 auto" has the unit " auto", not "auto".
struct CssNumber {
    float number = 0;
    std::string_view unit;
};
std::optional<CssNumber> parse_number(std::string_view text);

// The text without enclosing "calc(" ... ")" and "(" ... ")" pairs.
std::string_view strip_calc(std::string_view text);

// Zero or below, with no unit, "%" or a unit of ASCII letters.
bool is_non_positive(std::string_view length);

// The length in CSS pixels for the absolute units, "em" and "rem" (taken as
// 16 px); none for "%" and every other unit.
std::optional<float> length_px(std::string_view length);

enum class FontSizeClass : std::uint8_t { Absolute, Relative, InheritLike, Initial, Unknown };
struct FontSize {
    FontSizeClass kind = FontSizeClass::Unknown;
    bool non_positive = false;
};
// `css` is set for a value from a style; without it the value comes from
// markup (a trailing "!important" and "px" are tolerated for the sign test).
FontSize font_size_class(std::string_view value, bool css);

struct CssColour {
    std::uint32_t rgb = 0;  // 0xRRGGBB
    float alpha = 1;
    bool operator==(const CssColour&) const = default;
};
// "#" with 3, 4, 6 or 8 hex digits, 29 common colour names, and rgb(),
// rgba(), hsl(), hsla() in comma or space syntax with optional alpha.
std::optional<CssColour> parse_colour(std::string_view text);

struct ColourArgs {
    std::array<std::string_view, 3> components;
    float alpha = 1;
};
std::optional<ColourArgs> split_colour_args(std::string_view args);

enum class ColourClass : std::uint8_t {
    Opaque = 1,       // alpha at least 0.1
    Transparent = 2,  // the keyword, or alpha below 0.1
    Unrecognised = 3,
    InheritLike = 4,  // "unset", "inherit", "currentcolor"
    Initial = 5,
};
std::pair<ColourClass, std::uint32_t> colour_class(std::string_view value);

// The hexadecimal value at `position`: "+" and one digit (0-15), or two
// digits (0-255). None when fewer than two bytes are left or for a non-digit.
std::optional<std::uint8_t> hex_value_at(std::string_view text, std::size_t position);

}  // namespace fm::mime::hidden

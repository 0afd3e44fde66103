#include <gtest/gtest.h>

#include <string>

#include "css/serialize.h"
#include "css/tokenizer.h"

namespace fm::css {
namespace {

// Serialises every token of `css`, comments included.
std::string reserialize(std::string_view css) {
    Tokenizer tokenizer(css);
    std::string out;
    Token t;
    while (tokenizer.next(t)) serialize_token(t, out, css);
    return out;
}

TEST(Serialize, WritesTheStandardForms) {
    struct Case {
        std::string_view css, expected;
    };
    const Case cases[] = {
        {"RED", "RED"},
        {"rgb(0, 0, 0)", "rgb(0, 0, 0)"},
        {"10px", "10px"},
        {"1.50em", "1.5em"},
        {"+5", "+5"},
        {"-0", "-0"},
        {"1.0", "1.0"},
        {"1e3", "1000.0"},
        {".5%", "0.5%"},
        {"1e21", "1e21"},
        {"1e-7", "0.0000001"},
        {"1.5e-8", "1.5e-8"},
        {"'a\"b'", "\"a\\\"b\""},
        {"\"a\\\nb\"", "\"ab\""},
        {"#fff", "#fff"},
        {"#1a", "#1a"},
        {"#\\31 a", "#\\31 a"},
        {"\\31 a", "\\31 a"},
        {"-\\31 a", "-\\31 a"},
        {"a\\+b", "a\\+b"},
        {"a\\\xC2\xA7", "a\\\xC2\xA7"},
        {"1\\65 3", "1\\65 3"},  // unit "e3" must not read back as an exponent
        {"url( a\\)b )", "url(a\\29 b)"},
        {"a /* x */  b", "a /* x */ b"},
        {"\\0", "\xEF\xBF\xBD"},
        {"@media", "@media"},
        {"U+0-7F", "U+0-7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(reserialize(c.css), c.expected) << c.css;
}

// The clean-value check of the style filter compares a value with its
// serialised form, so serialising what was serialised must change nothing.
TEST(Serialize, IsIdempotent) {
    const std::string_view inputs[] = {
        "1e3 1.0 -0 +0.0 .5e-9 123456789012345678901234 0.1 1e-7 1e21 3.14159",
        "1\\65 3 1e\\-3 1E3px 2\\45 x 10\\%",
        "\\31 a -\\31 a -- -\\- \\- a\\\xC2\xA7 \\\x01 \x7F",
        "'a\\\nb' \"\\\" \\\\\" 'x\x01' url(\\28 \\29 \\20 ) url(\xE2\x82\xAC)",
        "#-a #--a #1 #\\31 #a\\ b @\\31 x f\\(x(",
        std::string_view("a\0b \xFF\xFE #\0", 9)};
    for (std::string_view css : inputs) {
        const std::string once = reserialize(css);
        EXPECT_EQ(reserialize(once), once) << css;
    }
}

}  // namespace
}  // namespace fm::css

#include "mime/text.h"

#include <gtest/gtest.h>

#include "mime/parser.h"

namespace fm::mime::text {
namespace {

Part part_with(std::string_view content_type) {
    Part p;
    if (!content_type.empty()) p.content_type = parse_content_type(content_type);
    return p;
}

TEST(PlainText, WhichPartsCount) {
    EXPECT_TRUE(is_plain_text(part_with("")));
    EXPECT_TRUE(is_plain_text(part_with("TEXT/PLAIN; charset=utf-8")));
    EXPECT_TRUE(is_plain_text(part_with("text")));
    EXPECT_FALSE(is_plain_text(part_with("text/enriched")));
    EXPECT_FALSE(is_plain_text(part_with("text/html")));
    EXPECT_FALSE(is_plain_text(part_with("application/pdf")));
}

TEST(PlainText, Normalisation) {
    struct Case {
        std::string_view content_type, text, expected;
    };
    const Case cases[] = {
        {"text/plain", "a\r\nb\rc\r\n", "a\nb\rc\n"},
        {"text/plain", "no cr\n", "no cr\n"},
        {"text/plain; format=FLOWED", "one \r\ntwo\r\n", "one two\n"},
        {"text/plain; format=flowed; delsp=yes", "one \ntwo\n", "onetwo\n"},
        {"text/plain; format=flowed", "> one \n> two\n", "> one two\n"},
        // The signature separator after a hard line stays a line, its space kept.
        {"text/plain; format=flowed", "text\n-- \nsig\n", "text\n-- \nsig\n"},
        // No final newline in, none out.
        {"text/plain; format=flowed", "a \nb", "a b"},
        // Space-stuffing removed; an empty line ends a paragraph.
        {"text/plain; format=flowed", " From here \n\nnext\n", "From here \nnext\n"},
        // Quote depth changes end the paragraph.
        {"text/plain; format=flowed", "> a \nb\n", "> a \nb\n"},
        {"text/plain; format=flowed", "a\n\nb\n", "a\n\nb\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_part_text(part_with(c.content_type), c.text), c.expected)
            << c.content_type << " | " << c.text;
}

TEST(PercentLists, Split) {
    EXPECT_EQ(split_percent_decoded("a%20b,,c", ','), (std::vector<std::string>{"a b", "", "c"}));
    EXPECT_EQ(split_percent_decoded("%zz&", '&'), (std::vector<std::string>{"%zz", ""}));
    EXPECT_EQ(split_percent_decoded("%FF", ','), (std::vector<std::string>{"\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace fm::mime::text

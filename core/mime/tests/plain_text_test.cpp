#include <gtest/gtest.h>

#include "mime/plain_text.h"

namespace fm::mime::text {
namespace {

TEST(SplitLines, QuotesAndSignatures) {
    EXPECT_EQ(split_lines("a\r\nb\n"),
              (std::vector<Line>{{"a", false, false}, {"b", false, false}, {"", false, false}}));
    EXPECT_EQ(split_lines(""), (std::vector<Line>{{"", false, false}}));
    EXPECT_EQ(split_lines("x\n-- \ny\n--x"),
              (std::vector<Line>{{"x", false, false}, {"-- ", false, true}, {"y", false, true},
                                 {"--x", false, true}}));
    for (const std::string_view not_a_delimiter : {"-- x", "> -- ", " --", "---"})
        EXPECT_FALSE(split_lines(not_a_delimiter)[0].in_signature) << not_a_delimiter;
    EXPECT_TRUE(split_lines("-- \u00A0")[0].in_signature);
    EXPECT_TRUE(split_lines("--\r\nx")[1].in_signature);

    struct Case {
        std::string_view line, rest;
        std::uint8_t depth;
    };
    constexpr Case cases[] = {{"> > text", "text", 2}, {">>text", "text", 2}, {"  > text", "text", 1},
                              {"  text", "  text", 0}, {">  hello", " hello", 1}, {">", "", 1},
                              {"> ", "", 1}};
    for (const auto& c : cases) {
        std::string_view l = c.line;
        EXPECT_EQ(strip_quote_prefix(l), c.depth) << c.line;
        EXPECT_EQ(l, c.rest) << c.line;
    }
    std::string deep(1000, '>');
    std::string_view d = deep;
    EXPECT_EQ(strip_quote_prefix(d), 255);
}

struct Converted {
    CollectedText out;
    std::vector<html::LinkRecord> links;
};

Converted convert(std::string_view text) {
    Converted c;
    c.out = plain_to_text_record(text, c.links);
    return c;
}

TEST(PlainToTextRecord, BlocksFollowQuoteDepthAndBlankLines) {
    const Converted a = convert("one\ntwo\n> q1\n> q2\n\nthree\n-- \nsig\n");
    EXPECT_EQ(a.out.record.text, "one\u2028two\n" "q1\u2028q2\n" "three\n" "-- \u2028sig");
    const auto& b = a.out.record.blocks;
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1].quote_depth, 1);
    EXPECT_EQ(b[2].spaced, 1);
    EXPECT_EQ(b[2].role, 0);
    EXPECT_EQ(b[3].role, 1);  // the signature starts a block of its own
    EXPECT_EQ(b[3].start, 20u);
    EXPECT_EQ(a.out.block_ranges[3], (std::pair<std::uint64_t, std::uint64_t>{24, 33}));
    EXPECT_EQ(render_quoted_text(a.out.record, a.out.block_ranges, 100),
              "one\ntwo\n> q1\n> q2\n\nthree\n-- \nsig");
    EXPECT_EQ(split_line_separators(a.out.record, a.out.block_ranges, 2),
              (std::vector<Line>{{"one", false, false}, {"two", false, false}, {"q1", true, false},
                                 {"q2", true, false}}));
}

TEST(PlainToTextRecord, FindsLinks) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> shown;
        std::vector<std::string_view> targets;
    };
    const Case cases[] = {
        {"See https://x.test/a.", {"https://x.test/a"}, {"https://x.test/a"}},
        {"go www.x.test now", {"www.x.test"}, {"http://www.x.test"}},
        {"(see http://w.test/a_(b))", {"http://w.test/a_(b)"}, {"http://w.test/a_(b)"}},
        {"http://w.test/a)", {"http://w.test/a"}, {"http://w.test/a"}},
        {"xhttp://a.test 1www.b.test", {}, {}},
        {"www. and https:// alone", {}, {}},
        {"<HTTPS://A.test/?q=1>", {"HTTPS://A.test/?q=1"}, {"HTTPS://A.test/?q=1"}},
        {"http://a.test,http://b.test", {"http://a.test,http://b.test"}, {"http://a.test,http://b.test"}},
        {"https://a.test\"https://b.test", {"https://a.test", "https://b.test"},
         {"https://a.test", "https://b.test"}},
        {"\u00E9www.x.test", {"www.x.test"}, {"http://www.x.test"}},
    };
    for (const auto& c : cases) {
        const Converted r = convert(c.text);
        ASSERT_EQ(r.links.size(), c.shown.size()) << c.text;
        for (std::size_t i = 0; i < r.links.size(); ++i) {
            EXPECT_EQ(r.links[i].text, c.shown[i]) << c.text;
            EXPECT_EQ(r.links[i].target, c.targets[i]) << c.text;
        }
        EXPECT_EQ(r.out.record.text, c.text) << c.text;  // the text itself is unchanged
        std::size_t linked = 0;
        for (const auto& run : r.out.record.runs)
            if (run.link) {
                EXPECT_EQ(r.links[*run.link].text.size(), utf16_length(r.links[*run.link].text));
                ++linked;
            }
        EXPECT_EQ(linked, c.shown.size()) << c.text;
    }
    const Converted host = convert("mail me: https://Example.TEST/x");
    EXPECT_EQ(host.links[0].host, "example.test");
}

TEST(RenderQuotedText, PrefixesEachLine) {
    const Converted r = convert(">> a\n>> b\n\n\n");
    EXPECT_EQ(render_quoted_text(r.out.record, r.out.block_ranges, 10), "> > a\n> > b");
    EXPECT_EQ(render_quoted_text(r.out.record, r.out.block_ranges, 0), "");
}

}  // namespace
}  // namespace fm::mime::text

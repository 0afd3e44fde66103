#include <gtest/gtest.h>

#include <string>

#include "mime/scan.h"

namespace fm::mime::scan {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string tag_with_attributes(std::size_t n) {
    std::string t = "<p";
    for (std::size_t i = 0; i < n; ++i) t += " a" + std::to_string(i) + "=1";
    return t + ">x</p>";
}

TEST(Prescan, VerdictsAndCounts) {
    struct Case {
        std::string in;
        bool verdict;
        std::uint64_t start_tags, tags;  // checked when the verdict is true
    };
    const Case cases[] = {
        {"", true, 0, 0},
        {"<p>hi</p>", true, 1, 2},
        {"<style>a</style>", true, 1, 2},
        {"<style><b>a</b></style>", true, 1, 2},  // raw content is not markup
        {"<svg><style><b>x</b></style></svg>", true, 3, 7},
        {tag_with_attributes(1000), true, 1, 2},
        {tag_with_attributes(1001), false, 0, 0},
        {"<svg><![CDATA[ x > <b c=']]>'>", false, 0, 0},
        {"<svg><![CDATA[ a > b ]]>", true, 1, 1},
        {"<![CDATA[ x > <b c=']]>'>", true, 1, 1},  // outside foreign content no CDATA counts
        // Each re-read counts its tags again.
        {"<svg>" + repeat("<style>", 4) + "x" + repeat("</style>", 4), true, 5, 13},
        {"<svg>" + repeat("<style>", 5) + "x" + repeat("</style>", 5), false, 0, 0},
        {"<svg><title>abc", true, 2, 2},
        {"<math><style></b><b></style>", true, 3, 6},
        // The re-read of the style content meets a title whose raw text runs
        // past the style's end tag: the two readings disagree.
        {"<svg><style><title></style></title>", false, 0, 0},
        {"<select><textarea><p></textarea>", true, 3, 5},
        {"<plaintext><svg><style>", true, 1, 1},
        {"<!-- <svg><style> -->", true, 0, 0},
        {"<b>" + repeat("<i>", 3) + "</b>", true, 4, 5},
    };
    for (const auto& c : cases) {
        const PrescanResult r = prescan(c.in);
        EXPECT_EQ(r.verdict, c.verdict) << c.in.substr(0, 80);
        if (c.verdict && r.verdict) {
            EXPECT_EQ(r.start_tags, c.start_tags) << c.in.substr(0, 80);
            EXPECT_EQ(r.tags, c.tags) << c.in.substr(0, 80);
        }
    }
}

TEST(Prescan, CdataEndsAreSearchedOncePerTail) {
    // Many CDATA openers in foreign content without any "]]>": each lookup
    // reuses the failed search, so this stays linear.
    const std::string in = "<svg>" + repeat("<![CDATA[x>", 200000);
    PrescanState st(in);
    CdataEnds ends;
    EXPECT_TRUE(prescan(st, 0, false, 0, 0, ends));
    EXPECT_FALSE(st.cache_found);
    EXPECT_EQ(st.cache_from, 5u + 9u);  // the first search was the only one
}

TEST(Prescan, UnclosedRawTextLeavesCdataEndsToTheEnd) {
    // A CDATA end found before an unclosed raw-text element lies in what the
    // rest of the document reads as raw text.
    EXPECT_FALSE(prescan("<svg><![CDATA[a>b<title>]]>x").verdict);
    EXPECT_TRUE(prescan("<svg><![CDATA[a>b]]><title>x").verdict);
}

}  // namespace
}  // namespace fm::mime::scan

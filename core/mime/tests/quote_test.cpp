#include <gtest/gtest.h>

#include "mime/quote.h"
#include "mime/snippet.h"

namespace fm::mime::quote {
namespace {

struct Found {
    std::optional<QuoteSpan> span;
    std::string text;
};

Found find_in_plain(std::string_view body) {
    std::vector<html::LinkRecord> links;
    const text::CollectedText c = text::plain_to_text_record(body, links);
    return {find_quote(c.record, c.block_ranges), c.record.text};
}

// Byte offset of a UTF-16 position in the text.
std::size_t byte_at(std::string_view t, std::uint32_t units) {
    std::size_t i = 0;
    while (i < t.size() && units > 0) {
        const auto b = static_cast<unsigned char>(t[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        units -= len == 4 ? std::min<std::uint32_t>(units, 2) : 1;
        i += len;
    }
    return i;
}

// The text of the record from `from` for `len` UTF-16 units.
std::string_view piece(const Found& f, std::uint32_t from, std::uint32_t len) {
    const std::size_t a = byte_at(f.text, from);
    const std::size_t b = byte_at(f.text, from + len);
    return std::string_view(f.text).substr(a, b - a);
}

TEST(FindQuote, NeedsAReplyAbove) {
    for (const std::string_view body : {"> only quoted\n> lines", "\n---\n> q", "-----\n\n> q"})
        EXPECT_FALSE(find_in_plain(body).span) << body;
}

TEST(FindQuote, AttributionHeads) {
    const Found f = find_in_plain("Thanks!\n\nOn Mon, 3 May 2021, Bob <b@x.test> wrote:\n\n> question\n> more");
    ASSERT_TRUE(f.span);
    EXPECT_EQ(f.span->start, 7u);
    EXPECT_EQ(piece(f, f.span->start, f.span->head_len), "\nOn Mon, 3 May 2021, Bob <b@x.test> wrote:");
    EXPECT_EQ(f.span->next_line, 8u);
    EXPECT_EQ(f.span->first_line, 8u);

    // Wrapped over three lines of one paragraph: still one attribution.
    const Found wrapped = find_in_plain("Ok\n\nAm Montag, 3. Mai 2021\num 10:00 schrieb\nBob:\n> Frage");
    ASSERT_TRUE(wrapped.span);
    EXPECT_TRUE(piece(wrapped, wrapped.span->start, wrapped.span->head_len).ends_with("Bob:"));

    struct Case {
        std::string_view body;
        bool head;  // else the attribution-like lines are reply text above the quote
    };
    const std::string long_attribution = "Ok\n\nOn " + std::string(400, 'x') + " wrote:\n> q";
    const Case cases[] = {
        {"Ok\n\nOn a\nb\nc\nBob wrote:\n> q", false},  // four lines
        {"Ok\n\nOn Monday Bob wrote\n> q", false},        // no colon
        {"Ok\n\nOn Monday\n\nBob wrote:\n> q", false},   // two paragraphs
        {"Ok\nLe lundi, Bob a \u00E9crit :\n> q", true},
        {long_attribution, false},
    };
    for (const auto& c : cases) {
        const Found r = find_in_plain(c.body);
        ASSERT_TRUE(r.span) << c.body;
        EXPECT_EQ(r.span->start == 2u, c.head) << c.body;
        EXPECT_EQ(r.span->head_len > 0, c.head) << c.body;
    }
    // Without the colon the attribution is no head: the quote starts at the quoted line.
    const Found no_colon = find_in_plain("Ok\n\nOn Monday Bob wrote\n> q");
    EXPECT_EQ(no_colon.span->head_len, 0u);
}

TEST(FindQuote, HeaderBlocks) {
    const Found f = find_in_plain(
        "See below.\n\n-----Original Message-----\nFrom: Bob\nSent: Monday\nTo: Anna\nSubject: Hi\n\nold text");
    ASSERT_TRUE(f.span);
    EXPECT_EQ(f.span->start, 10u);
    EXPECT_TRUE(piece(f, f.span->start, f.span->head_len).ends_with("Subject: Hi"));

    EXPECT_TRUE(find_in_plain("Hi\n\n____message d\u2019origine____\nDe : Bob\nDate : lundi\n\nx").span);
    EXPECT_TRUE(find_in_plain("Hi\n\n-----message d'origine-----\nDe : Bob\n\nx").span);
    EXPECT_FALSE(find_in_plain("Hi\n\nFrom: Bob\nDate: Monday\n\nold").span);  // no sent label, no separator
    EXPECT_FALSE(find_in_plain("Hi\n\n---------- Forwarded message ---------\nFrom: Bob\nDate: x\n\nold").span);
    EXPECT_TRUE(find_in_plain("Hi\n\nFrom: Bob\nTo: a@x.test,\n b@x.test\nSent: Monday\n\nold").span);
}

TEST(FindQuote, ReplyBelowTheQuoteHasNoAnswer) {
    EXPECT_FALSE(find_in_plain("Top\n\n> q\n\nBottom reply").span);
    EXPECT_FALSE(find_in_plain("A\n> q1\nB\n> q2").span);  // interleaved
    EXPECT_TRUE(find_in_plain("Top\n\n> q\n\n-- \nBob").span);  // a signature below is fine
    EXPECT_TRUE(find_in_plain("Top\n\n> q\n\n-----").span);
}

TEST(FindQuote, CountsUtf16) {
    const Found f = find_in_plain("\u00E9\U0001F600\n> q");
    ASSERT_TRUE(f.span);
    EXPECT_EQ(f.span->start, 3u);  // é is 1 unit, the emoji 2
    EXPECT_EQ(f.span->first_line, 4u);
}

TEST(QuoteLines, SplitOnlyBlocksThatMayHoldASign) {
    std::vector<html::LinkRecord> links;
    const text::CollectedText c = text::plain_to_text_record("plain line\nsecond line\n\nFrom: x\nSent: y", links);
    const auto lines = quote_lines(c.record, c.block_ranges);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].whole);
    EXPECT_EQ(lines[1].text, "From: x");
    EXPECT_EQ(lines[2].text, "Sent: y");
    EXPECT_EQ(utf16_offset(lines[2]), c.record.blocks[1].start + 8);
    EXPECT_TRUE(starts_attribution("  ON x"));
    EXPECT_TRUE(starts_attribution("Den 3"));
    EXPECT_FALSE(starts_attribution("den"));
    EXPECT_FALSE(starts_attribution("once"));
}

TEST(QuoteLines, BreakAndBlankLines) {
    QuoteLine l;
    l.text = " -=_ ";
    EXPECT_TRUE(text::is_break_line(l));
    l.role = 1;
    EXPECT_FALSE(text::is_break_line(l));
    l.role = 0;
    l.text = "--";
    EXPECT_FALSE(text::is_break_line(l));
    l.text = "\u3000";
    EXPECT_TRUE(text::is_blank(l));
    l.text = "x";
    l.object = true;
    EXPECT_TRUE(text::is_blank(l));
}

TEST(FlushTextRun, StopsAtTheQuoteStart) {
    struct Case {
        std::string_view run;
        bool quote;
    };
    constexpr Case cases[] = {
        {"-----Original Message-----", true},
        {"  -----Original Message", true},
        {"On Mon, 3 May 2021, Bob wrote:", true},
        {"On Monday Bob wrote:", false},
        {"Le 3 mai, Bob a \u00E9crit :", true},
        {"Am 3. Mai schrieb Bob:", true},
        {"---------- Weitergeleitete Nachricht ---------", true},
        {"-----Original", false},
        {"plain text", false},
    };
    for (const auto& c : cases) {
        QuoteConverterState s;
        s.pending = std::string(c.run);
        flush_text_run(s);
        EXPECT_EQ(s.quote_found, c.quote) << c.run;
        EXPECT_TRUE(s.pending.empty());
        EXPECT_EQ(s.output.empty(), c.quote) << c.run;
    }
    QuoteConverterState s;
    s.pending = "Tom & Jerry <3\u00A0>";
    flush_text_run(s);
    EXPECT_EQ(s.output, "Tom &amp; Jerry &lt;3&nbsp;&gt;");
    s.pending = "-----Original Message-----";
    s.no_detection = true;
    flush_text_run(s);
    EXPECT_TRUE(s.output.ends_with("-----Original Message-----"));
    s.no_detection = false;
    s.quote_found = true;
    s.pending = "later";
    flush_text_run(s);
    EXPECT_FALSE(s.output.ends_with("later"));
    QuoteConverterState skip;
    skip.skipping = true;
    skip.pending = "hidden";
    flush_text_run(skip);
    EXPECT_EQ(skip.output, "");
    EXPECT_EQ(utf16_offset("a\u00E9\U0001F600b", 7, 0), 4u);
    EXPECT_EQ(utf16_offset("abc", 2, 10), 12u);
}

// Hostile bodies finish with sane figures: every span lies inside the text,
// snippets stay short, block ranges sit on character boundaries.
TEST(TextRecordHostile, BoundedAndConsistent) {
    std::vector<std::string> bodies;
    bodies.push_back(std::string(1 << 20, 'x'));
    {
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += std::string(300, '>') + " q\n";
        bodies.push_back("top\n" + deep);
    }
    {
        std::string www;
        for (int i = 0; i < 10000; ++i) www += "www.";
        bodies.push_back(www + " www.a.test");
    }
    bodies.push_back("see (http://a.test/x_(y_(z)))) and http://b.test/((((");
    bodies.push_back("\u202Eevil\u202C \u200B\u200Bhidden\u2066text\n> q");
    bodies.push_back("\U0001F600\n> quoted");
    bodies.push_back("Ok\n\nOn a\nb\nc\nd wrote:\n> q");
    {
        std::string header = "Hi\n\n-----Original Message-----\nFrom: a@x.test\n";
        for (int i = 0; i < 13; ++i) header += "Cc: c" + std::to_string(i) + "@x.test\n";
        bodies.push_back(header + "Sent: Monday\n\nold");
    }
    for (const auto& body : bodies) {
        std::vector<html::LinkRecord> links;
        const text::CollectedText c = text::plain_to_text_record(body, links);
        const std::uint32_t length = text::utf16_length(c.record.text);
        for (const auto& [a, b] : c.block_ranges) {
            ASSERT_LE(a, b);
            ASSERT_LE(b, c.record.text.size());
            if (a < c.record.text.size()) {
                EXPECT_NE(static_cast<unsigned char>(c.record.text[a]) & 0xC0, 0x80);
            }
        }
        for (const auto& r : c.record.runs) EXPECT_LE(r.start + r.len, length);
        for (const auto& b : c.record.blocks) EXPECT_LE(b.quote_depth, 255);
        if (const auto span = find_quote(c.record, c.block_ranges)) {
            EXPECT_LE(span->start + span->head_len, length);
            EXPECT_LE(span->first_line, length);
            EXPECT_LE(span->next_line, span->first_line);
        }
        const std::string snippet = text::build_snippet(text::split_lines(body));
        EXPECT_LE(text::utf16_length(snippet), 2 * text::kSnippetChars);
    }
    // 255 levels at most.
    std::vector<html::LinkRecord> links;
    const auto deep = text::plain_to_text_record(std::string(1000, '>') + " x", links);
    EXPECT_EQ(deep.record.blocks[0].quote_depth, 255);
    // An emoji reply line before a quote: positions in UTF-16.
    const Found emoji = find_in_plain("\U0001F600\n> quoted");
    ASSERT_TRUE(emoji.span);
    EXPECT_EQ(emoji.span->start, 2u);
    // Thirteen header lines: the block ends after twelve, the quote still starts at the separator.
    EXPECT_FALSE(find_in_plain("Hi\n\nFrom: a@x.test\nTo: b@x.test\nCc: c@x.test\nCc: d@x.test\n"
                               "Cc: e@x.test\nCc: f@x.test\nCc: g@x.test\nSent: late\n\nold")
                     .span);  // the sent label comes after seven lines
}

}  // namespace
}  // namespace fm::mime::quote

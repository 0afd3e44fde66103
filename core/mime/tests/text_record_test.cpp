#include <gtest/gtest.h>

#include "mime/text_record.h"

namespace fm::mime::text {
namespace {

// Drives the collector the way the display writer does for simple markup.
struct Writer {
    TextCollector c;
    ParagraphFields fields;
    RunStyle style;

    Writer& text(std::string_view t) {
        c.collect_text(t, fields, style);
        return *this;
    }
    Writer& block(bool paragraph_like = true) {  // a block element began or ended
        c.pending_block_break = true;
        c.spaced = c.spaced || paragraph_like;
        c.pending_space = false;
        c.pending_breaks = 0;
        return *this;
    }
    Writer& br() {
        if (c.needs_paragraph()) c.start_paragraph(fields);
        ++c.pending_breaks;
        c.pending_space = false;
        return *this;
    }
};

TEST(TextCollector, CollapsesWhiteSpaceIntoParagraphs) {
    Writer w;
    w.block().text("  a \n b  ");
    const CollectedText out = w.c.finish();
    EXPECT_EQ(out.record.text, "a b");
    ASSERT_EQ(out.record.blocks.size(), 1u);
    EXPECT_EQ(out.record.blocks[0].len, 3u);

    Writer p;
    p.block().text("a").block().text("b").block();
    const CollectedText two = p.c.finish();
    EXPECT_EQ(two.record.text, "a\nb");
    ASSERT_EQ(two.record.blocks.size(), 2u);
    EXPECT_EQ(two.record.blocks[1].start, 2u);
    EXPECT_EQ(two.record.blocks[1].spaced, 1);
    ASSERT_EQ(two.record.runs.size(), 1u);  // a's run extends over the line feed
    EXPECT_EQ(two.record.runs[0].len, 3u);
    EXPECT_EQ(two.block_ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {2, 3}}));

    Writer b;
    b.text("a").br().br().text("b");
    EXPECT_EQ(b.c.finish().record.text, "a\u2028\u2028b");
}

TEST(TextCollector, PreformattedListsAndOwedSpaces) {
    Writer pre;
    pre.fields.preformatted = 1;
    pre.block().text("x\r\ny");
    const CollectedText p = pre.c.finish();
    EXPECT_EQ(p.record.text, "x\u2028y");
    EXPECT_EQ(p.record.blocks[0].kind, BlockKind::Preformatted);

    Writer ol;
    ol.c.pending_item = TextCollector::PendingItem{true, 3};
    ol.block().text("x");
    ol.block(false);
    ol.c.pending_item = TextCollector::PendingItem{true, 4};
    ol.text("y");
    const CollectedText l = ol.c.finish();
    EXPECT_EQ(l.record.text, "3.\tx\n4.\ty");
    ASSERT_EQ(l.record.blocks.size(), 2u);
    EXPECT_EQ(l.record.blocks[1].kind, BlockKind::ListItem);
    EXPECT_EQ(l.record.blocks[1].number, 4u);
    EXPECT_EQ(l.record.runs[0].styles, kStyleListMarker);
    EXPECT_EQ(l.record.runs[0].len, 3u);

    Writer bi;
    bi.style.styles = kStyleBold;
    bi.text("a ");
    bi.style.styles = kStyleItalic;
    bi.text("b");
    const CollectedText r = bi.c.finish();
    EXPECT_EQ(r.record.text, "a b");
    ASSERT_EQ(r.record.runs.size(), 2u);
    EXPECT_EQ(r.record.runs[0], (TextRun{{}, {}, {}, {}, 0, 2, kStyleBold}));
    EXPECT_EQ(r.record.runs[1], (TextRun{{}, {}, {}, {}, 2, 1, kStyleItalic}));
}

TEST(TextCollector, RelativeSizes) {
    Writer same;
    same.style.size = 130;
    same.text("only thirteen pixel text");
    EXPECT_FALSE(same.c.finish().record.runs[0].size);

    Writer big;
    big.style.size = 130;
    big.text("body text at thirteen pixels, the most of it");
    big.block();
    big.style.size = 260;
    big.text("Big");
    const CollectedText r = big.c.finish();
    ASSERT_EQ(r.record.runs.size(), 2u);
    EXPECT_FALSE(r.record.runs[0].size);
    EXPECT_EQ(r.record.runs[1].size, 200);
}

TEST(TextCollector, ZeroSizedBodyTextIsNoReference) {
    Writer w;
    w.style.size = 0;
    w.text("mostly invisible preheader text that outweighs the rest");
    w.block();
    w.style.size = 300;
    w.text("Hi");
    const CollectedText r = w.c.finish();
    ASSERT_EQ(r.record.runs.size(), 2u);
    EXPECT_EQ(r.record.runs[0].size, 55);   // 0 % clamped
    EXPECT_EQ(r.record.runs[1].size, 200);  // against the 15 px default
}

TEST(TextCollector, BlankParagraphsStayInTheirQuote) {
    Writer w;
    w.fields.quote_depth = 1;
    w.block().text("x");
    w.fields.quote_depth = 0;
    w.block().text("\u00A0");
    w.fields.quote_depth = 1;
    w.block().text("y");
    const CollectedText r = w.c.finish();
    ASSERT_EQ(r.record.blocks.size(), 3u);
    EXPECT_EQ(r.record.blocks[1].quote_depth, 1);
}

TEST(TextCollector, CountsUtf16Positions) {
    Writer w;
    w.text("\U0001F600 x");
    const CollectedText r = w.c.finish();
    EXPECT_EQ(r.record.blocks[0].len, 4u);  // a surrogate pair, a space, x
    EXPECT_EQ(utf16_length("a\u00E9\u20AC\U0001F600"), 5u);
}

TEST(LinkText, CollapsesBreaksAndDropsObjects) {
    std::string t;
    add_link_text(t, " a\u2028b\u00A0 \uFFFCc");
    EXPECT_EQ(t, "a b c");
}

}  // namespace
}  // namespace fm::mime::text

#include <gtest/gtest.h>

#include <string>

#include "mime/depth.h"

namespace fm::mime::depth {
namespace {

using html::Namespace;
using html::NodeOrText;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

html::QualName html_name(std::string_view local) {
    return html::QualName{Namespace::Html, html::tag_id(local), std::string(local)};
}

std::vector<html::Attribute> attributes(std::size_t n) {
    std::vector<html::Attribute> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({"a" + std::to_string(i), "v", {}, {}});
    return out;
}

TEST(FormattingTally, CountsEachNodeOncePerPass) {
    std::vector<std::uint32_t> marks;
    std::vector<FormattingMark> formatting;
    Tally t{marks, 1, formatting};
    tally_formatting_element(t, {Namespace::Html, "b", 5, 2});
    tally_formatting_element(t, {Namespace::Html, "td", 7, 0});
    tally_formatting_element(t, {Namespace::Html, "b", 5, 2});  // reached through a second list
    tally_formatting_element(t, {Namespace::Svg, "a", 9, 0});   // not an HTML formatting element
    tally_formatting_element(t, {Namespace::Html, "a", kUntracked, 0});
    tally_formatting_element(t, {Namespace::Html, "th", 3, 0});
    EXPECT_EQ(t.distinct, 4u);
    EXPECT_EQ(t.last_marker, 7u);  // the b at 5 lies before the marker
    ASSERT_EQ(formatting.size(), 1u);
    EXPECT_EQ(formatting[0].kind, 1);
    EXPECT_EQ(formatting[0].node_index, 5u);
    EXPECT_EQ(formatting[0].node_value, 2u);
    EXPECT_GE(marks.size(), 10u);

    formatting.clear();
    Tally next{marks, 2, formatting};
    tally_formatting_element(next, {Namespace::Html, "b", 5, 2});
    EXPECT_EQ(next.distinct, 1u);  // counted again in the next pass
}

TEST(FormattingTally, KnowsTheFormattingAndMarkerElements) {
    const char* kinds[] = {"a",     "b", "big",  "code",   "em",     "font", "i",
                           "nobr",  "s", "small", "strike", "strong", "tt",   "u"};
    for (int k = 0; k < 14; ++k) EXPECT_EQ(formatting_kind(kinds[k]), k) << kinds[k];
    for (const char* n : {"", "B", "span", "p", "abbr", "sub"}) EXPECT_EQ(formatting_kind(n), -1) << n;
    for (const char* n : {"applet", "caption", "marquee", "object", "template", "td", "th"})
        EXPECT_TRUE(is_marker_element(n)) << n;
    EXPECT_FALSE(is_marker_element("table"));
    // The interned ids classify as the names do.
    for (const char* n : {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                          "strong", "tt", "u", "applet", "caption", "marquee", "object", "template",
                          "td", "th", "div", "table", "svg", "zzz"})
        EXPECT_EQ(element_class(html::tag_id(n)), element_class(Namespace::Html, n)) << n;
    EXPECT_EQ(element_class(Namespace::Svg, "a"), kOtherClass);
    EXPECT_EQ(element_class(html::QualName{Namespace::MathMl, html::TagId::A, "a"}), kOtherClass);
}

TEST(DepthSink, ACounterEqualToItsLimitIsWithinBudget) {
    DepthSink sink;
    sink.elements.limit = 3;
    const html::Handle a = sink.create_element(html_name("p"), attributes(2), {});
    EXPECT_FALSE(sink.exceeded());
    EXPECT_EQ(sink.index_of(a), 1u);
    EXPECT_EQ(sink.attribute_count(1), 2u);
    const html::Handle b = sink.create_element(html_name("p"), {}, {});
    EXPECT_TRUE(sink.exceeded());
    EXPECT_EQ(sink.index_of(b), kUntracked);
    // Later nodes are untracked too, each with a handle of its own, and the
    // tree no longer changes.
    const html::Handle c = sink.create_comment("x");
    EXPECT_NE(b, c);
    EXPECT_EQ(sink.index_of(c), kUntracked);
    sink.append(a, NodeOrText::of_text("x"));
    EXPECT_EQ(sink.child_count(1), 0u);
}

TEST(DepthSink, RaisedLimitsFollowTheInputFed) {
    DepthSink sink;
    sink.raise_limits(0);
    EXPECT_EQ(sink.elements.limit, 8192u);
    EXPECT_EQ(sink.attribute_bytes.limit, 1048576u);
    EXPECT_EQ(sink.child_scan.limit, 16777216u);
    EXPECT_EQ(sink.attribute_merge.limit, 65536u);
    sink.raise_limits(1027);
    EXPECT_EQ(sink.elements.limit, 8192u + 770u);
    EXPECT_EQ(sink.attribute_bytes.limit, 1048576u + 4108u);
    EXPECT_EQ(sink.child_scan.limit, 16777216u + 65728u);
    EXPECT_EQ(sink.attribute_merge.limit, 65536u + 256u);
    sink.raise_limits(UINT64_MAX);  // saturates
    EXPECT_EQ(sink.child_scan.limit, UINT64_MAX);
}

TEST(DepthSink, KeepsStructureOnly) {
    DepthSink sink;
    const html::Handle div = sink.create_element(html_name("div"), {}, {});
    sink.append(sink.document(), NodeOrText::of_node(div));
    // Consecutive text is one node; a comment between makes two.
    sink.append(div, NodeOrText::of_text("a"));
    sink.append(div, NodeOrText::of_text("b"));
    const html::Handle comment = sink.create_comment("c");
    sink.append(div, NodeOrText::of_node(comment));
    sink.append(div, NodeOrText::of_text("d"));
    EXPECT_EQ(sink.child_count(1), 3u);
    EXPECT_TRUE(sink.is_text(sink.children_of(1)[0]));
    EXPECT_FALSE(sink.is_text(sink.children_of(1)[1]));

    // Insert before: text merges into a text node just before the sibling.
    sink.append_before_sibling(comment, NodeOrText::of_text("e"));
    EXPECT_EQ(sink.child_count(1), 3u);
    EXPECT_EQ(sink.child_scan.used, 3u);  // the sibling's parent's child count

    // Moving a node charges its old parent's child count too.
    const html::Handle table = sink.create_element(html_name("table"), {}, {});
    sink.append(div, NodeOrText::of_node(table));
    const html::Handle b = sink.create_element(html_name("b"), {}, {});
    sink.append(table, NodeOrText::of_node(b));
    sink.append_based_on_parent_node(table, div, NodeOrText::of_node(b));
    EXPECT_EQ(sink.child_scan.used, 3u + 4u + 1u);
    const auto kids = sink.children_of(1);
    ASSERT_EQ(kids.size(), 5u);
    EXPECT_EQ(kids[3], sink.index_of(b));
    EXPECT_EQ(kids[4], sink.index_of(table));
    EXPECT_EQ(sink.child_count(sink.index_of(table)), 0u);

    // Reparenting moves every child, in order, and charges their number.
    const html::Handle fresh = sink.create_element(html_name("span"), {}, {});
    sink.reparent_children(div, fresh);
    EXPECT_EQ(sink.child_count(1), 0u);
    EXPECT_EQ(sink.children_of(sink.index_of(fresh)), kids);
    EXPECT_EQ(sink.parent_of(sink.index_of(table)), sink.index_of(fresh));

    // Removing detaches; a node without parent costs nothing.
    const std::uint64_t used = sink.child_scan.used;
    sink.remove_from_parent(table);
    sink.remove_from_parent(table);
    EXPECT_EQ(sink.child_scan.used, used + 5u);
    EXPECT_EQ(sink.parent_of(sink.index_of(table)), kUntracked);
}

TEST(DepthSink, ChargesAttributeMerges) {
    DepthSink sink;
    const html::Handle body = sink.create_element(html_name("body"), {}, {});
    sink.add_attributes_if_missing(body, attributes(3));
    EXPECT_EQ(sink.attribute_merge.used, 3u);
    EXPECT_EQ(sink.attribute_bytes.used, 3u * 3u);
    sink.add_attributes_if_missing(body, attributes(4));  // three recorded + four offered
    EXPECT_EQ(sink.attribute_merge.used, 3u + 7u);
    sink.add_attributes_if_missing(body, attributes(1));  // four names recorded now
    EXPECT_EQ(sink.attribute_merge.used, 3u + 7u + 5u);
}

TEST(DepthSink, TemplatesHaveContents) {
    DepthSink sink;
    html::ElementFlags flags;
    flags.template_element = true;
    const html::Handle t = sink.create_element(html_name("template"), {}, flags);
    const html::Handle c = sink.get_template_contents(t);
    EXPECT_EQ(sink.get_template_contents(t), c);
    EXPECT_NE(sink.index_of(c), kUntracked);
    const html::Handle div = sink.create_element(html_name("div"), {}, {});
    EXPECT_NE(sink.get_template_contents(div), sink.get_template_contents(div));
}

TEST(DepthSink, CopiesTheSelectedOptionIntoSelectedcontent) {
    DepthSink sink;
    const html::Handle target = sink.create_element(html_name("selectedcontent"), {}, {});
    sink.append(target, NodeOrText::of_text("old"));
    const html::Handle option = sink.create_element(html_name("option"), {}, {});
    const html::Handle b = sink.create_element(html_name("b"), attributes(2), {});
    sink.append(option, NodeOrText::of_text("x"));
    sink.append(option, NodeOrText::of_node(b));
    sink.append(b, NodeOrText::of_text("y"));
    const std::uint64_t elements = sink.elements.used;
    sink.replace_children_with_clones(target, option);
    const auto kids = sink.children_of(sink.index_of(target));
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_TRUE(sink.is_text(kids[0]));
    EXPECT_EQ(sink.attribute_count(kids[1]), 2u);
    EXPECT_EQ(sink.child_count(kids[1]), 1u);
    EXPECT_EQ(sink.elements.used, elements + 1 + 3 + 1);  // text, b with two attributes, text
    EXPECT_EQ(sink.child_scan.used, 1u);                  // the old text removed
    EXPECT_TRUE(check_html("<select><button><selectedcontent></selectedcontent></button>" +
                           repeat("<option selected><b>x</b>y</option>", 2000) + "</select>"));
}

TEST(CheckHtml, HeldNodeLimit) {
    EXPECT_TRUE(check_html(""));
    // The document, the context element and the html root are held besides
    // the divs: 512 divs hold 515 nodes, 513 hold 516.
    EXPECT_TRUE(check_html(repeat("<div>", 512)));
    EXPECT_FALSE(check_html(repeat("<div>", 513)));
    EXPECT_TRUE(check_html(repeat("<div>", 512) + "text"));
    EXPECT_FALSE(check_html(repeat("<div>", 100000)));
}

TEST(CheckHtml, FormattingElementsAreBudgeted) {
    // Each b start tag is charged for the held b elements it may be compared
    // with: quadratic in the run, so 200 with two attributes each abort...
    EXPECT_FALSE(check_html(repeat("<b x=1 y=2>", 200)));
    // ...and without attributes there is nothing to compare.
    EXPECT_TRUE(check_html(repeat("<b>", 200)));
    // Distinct formatting elements closed by each paragraph are reconstructed
    // in every following one: the clones grow with the square of the run.
    std::string clones;
    for (int i = 0; i < 600; ++i) clones += "<p><b id=" + std::to_string(i) + ">x</p>";
    EXPECT_FALSE(check_html(clones));
    std::string few;
    for (int i = 0; i < 20; ++i) few += "<p><b id=" + std::to_string(i) + ">x</p>";
    EXPECT_TRUE(check_html(few));
}

TEST(CheckHtml, FosterParentedTextIsBudgeted) {
    // Each text foster-parented before the table is charged the table
    // parent's growing child count.
    EXPECT_FALSE(check_html("<table>" + repeat("x<br>", 100000)));
    EXPECT_TRUE(check_html("<table>" + repeat("x<br>", 100)));
}

TEST(CheckHtml, ChunksEndOnCharacterBoundaries) {
    // A character straddling byte 512 is fed whole with the first chunk.
    const std::string s = std::string(510, 'a') + "\u20AC" + std::string(600, 'b');
    EXPECT_EQ(next_chunk_end(s, 0), 513u);
    EXPECT_EQ(next_chunk_end(s, 513), 1025u);
    EXPECT_EQ(next_chunk_end(s, 1025), s.size());
    EXPECT_EQ(next_chunk_end("ab", 0), 2u);
    EXPECT_TRUE(check_html(s));
}

}  // namespace
}  // namespace fm::mime::depth

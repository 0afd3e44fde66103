#include <gtest/gtest.h>

#include <string>

#include "html/named_references.h"
#include "mime/char_ref_hash.h"
#include "mime/scan.h"

namespace fm::mime::scan {
namespace {

std::string decode(std::string_view in, bool attribute = false) {
    std::string out = "[";
    decode_char_refs(out, in, attribute);
    return out;
}

TEST(DecodeCharRefs, DecodesNumericAndNamedReferences) {
    struct Case {
        std::string_view in;
        bool attribute;
        std::string_view want;  // after the "[" the output starts with
    };
    constexpr Case cases[] = {
        {"&amp;&lt;&#x41;&#128;&notin;&notit;", false, "[&<A\u20AC\u2209\u00ACit;"},
        {"a & b", false, "[a & b"},
        {"&", false, "[&"},
        {"&#", false, "[&#"},
        {"&#;", false, "[&#;"},
        {"&#x;", false, "[&#x;"},
        {"&#65", false, "[A"},
        {"&#X6a;b", false, "[jb"},
        {"&#0;", false, "[\uFFFD"},
        {"&#xD800;", false, "[\uFFFD"},
        {"&#x110000;", false, "[\uFFFD"},
        {"&#99999999999999999999;", false, "[\uFFFD"},  // saturates
        {"&#129;", false, "[\u0081"},                   // no Windows-1252 meaning
        {"&#x9F;", false, "[\u0178"},
        {"&AMP", false, "[&"},
        {"&ampx", false, "[&x"},
        {"&ampx", true, "[&ampx"},       // attribute: followed by a letter
        {"&amp=1", true, "[&amp=1"},     // attribute: followed by "="
        {"&amp;x", true, "[&x"},         // ";" always ends a reference
        {"&amp-x", true, "[&-x"},
        {"&NotNestedGreaterGreater;", false, "[\u2AA2\u0338"},
        {"&CounterClockwiseContourIntegral;", false, "[\u2233"},
        {"&CounterClockwiseContourIntegralx", false, "[&CounterClockwiseContourIntegralx"},
        {"&unknown;", false, "[&unknown;"},
        {"&&amp;", false, "[&&"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in, c.attribute), c.want) << c.in;
}

TEST(DecodeCharRefs, EveryNameOfTheStandardIsFound) {
    std::size_t whole = 0;
    for (std::size_t i = 0; i < detail::kCharRefSlots; ++i) whole += detail::kCharRefTable[i].whole;
    EXPECT_EQ(whole, html::kNamedReferenceCount);
    for (const auto& ref : html::named_references()) {
        const auto* e = detail::find_char_ref(ref.name);
        ASSERT_NE(e, nullptr) << ref.name;
        EXPECT_EQ(e->whole, 1) << ref.name;
        EXPECT_EQ(html::kNamedReferences[e->name].name, ref.name);
        EXPECT_EQ(decode("&" + std::string(ref.name) + "!"), "[" + std::string(ref.replacement) + "!")
            << ref.name;
    }
    EXPECT_EQ(detail::find_char_ref("notinx"), nullptr);
    EXPECT_EQ(detail::find_char_ref(""), nullptr);
    EXPECT_EQ(detail::find_char_ref("noti")->whole, 0);
}

TEST(PlainTextWriter, QuotesParagraphsAndLinks) {
    PlainTextWriter w;
    w.quote_depth = 2;
    w.push_char('a');
    w.paragraph_break();
    w.paragraph_break();
    w.quote_depth = 11;
    w.push_char('b');
    w.push_char(0);
    EXPECT_EQ(w.out, "> > a\n\n> > > > > > > > b");

    PlainTextWriter start;
    start.paragraph_break();
    EXPECT_EQ(start.out, "");

    struct Case {
        std::string_view text, href;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"click", "https://x.test/", "click <https://x.test/>"},
        {"https://x.test/", "https://x.test/", "https://x.test/"},
        {" \u00A0https://x.test/ ", "https://x.test/", " \u00A0https://x.test/ "},
        {"a@b.test", "mailto:a@b.test?subject=hi", "a@b.test"},
        {"a@b.test", "MAILTO:a@b.test", "a@b.test <MAILTO:a@b.test>"},
        {"x.test/", "https://x.test/?q", "x.test/ <https://x.test/?q>"},
        {"https://x.test/", "https://x.test/?q", "https://x.test/"},  // the cut applies to every address
        {"  ", "https://x.test/", "  "},
        {"", "https://x.test/", ""},
    };
    for (const auto& c : cases) {
        PlainTextWriter lw;
        std::optional<PendingLink> link = PendingLink{std::string(c.href), 0};
        lw.push_text(c.text);
        lw.finish_link(link);
        EXPECT_FALSE(link.has_value());
        EXPECT_EQ(lw.out, c.want) << c.text << " " << c.href;
    }
}

TEST(TextFallback, ExtractsReadableText) {
    struct Case {
        std::string_view html;
        std::string_view want;
    };
    constexpr Case cases[] = {
        {"<p>a</p><p>b</p>", "a\n\nb"},
        {"a<br>b", "a\nb"},
        {"a<br><br>b", "a\nb"},
        {"  a   b  ", "a b"},
        {"<blockquote>x<blockquote>y</blockquote></blockquote>", "> x\n\n> > y"},
        {"<pre> a\n  b</pre>", " a\n  b"},
        {"<pre>a\r\n\n\nb</pre>c", "a\n\n\nb\n\nc"},
        {"<a href=\"https://x.test/\">site</a>", "site <https://x.test/>"},
        {"<a href=\"https://x.test/\">https://x.test/</a>", "https://x.test/"},
        {"<a href=\"javascript:x\">y</a>", "y"},
        {"<a HREF=' mailto:a@b.test '>write</a>", "write <mailto:a@b.test>"},
        {"<a href=\"http:\">y</a>", "y <http:>"},  // five bytes: just long enough
        {"<a href=\"https://x.test/?a=1&amp;b=2\">y</a>", "y <https://x.test/?a=1&b=2>"},
        {"<a href=\"https://x.test/\">one<a href=\"https://y.test/\">two", "one <https://x.test/>two <https://y.test/>"},
        {"<svg><text>hidden</text></svg>visible", "visible"},
        {"<svg/>visible", "visible"},
        {"<svg><svg></svg>hidden</svg>visible", "visible"},
        {"<svg><math></svg>visible", "visible"},
        {"<object>a</object>b<select><option>c</select>d", "bd"},
        {"<script>a<b</script>c", "c"},
        {"<title>t</title>c", "c"},
        {"<style></style>c", "c"},
        {"<svg><style>x</style></svg>c", "c"},
        {"x<![CDATA[ y ]]>z", "xz"},
        {"x<![CDATA[ y > z", "x z"},      // no end: lexing goes on after the ">"
        {"<svg><![CDATA[ y > z", ""},     // no end while skipping: the rest is dropped
        {"a<plaintext><b>c</b>", "a"},
        {"<ul><li>one<li>two</ul>after", "one\ntwo\n\nafter"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "ab\nc"},
        {"<h1>T</h1>body", "T\n\nbody"},
        {"a&nbsp;b &lt;c&gt;", "a\u00A0b <c>"},
        {std::string_view("a\0b", 3), "ab"},
        {"<div>a</div>   <div>b</div>", "a\nb"},
        {"<blockquote><p>q</p></blockquote>r", "> q\n\nr"},
        {"<p>a <b>b</b> c</p>", "a b c"},
        {"<abcdefghijklmnopq>x</abcdefghijklmnopq>", "x"},
        {"<!-- <p> -->x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_fallback_text(c.html), c.want) << c.html;
}

TEST(TextFallback, OutputIsValidUtf8ForInvalidInput) {
    const std::string out = render_fallback_text("a\xFF\xC3<p>\xE2\x82</p>&#xDFFF;\xF0\x9F\x98\x80");
    EXPECT_EQ(out, "a\uFFFD\uFFFD\n\n\uFFFD\uFFFD\n\n\uFFFD\U0001F600");
}

}  // namespace
}  // namespace fm::mime::scan

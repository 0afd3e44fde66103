#include <gtest/gtest.h>

#include "mime/depth.h"
#include "mime/scan.h"
#include "mime/tests/html_gate_inputs.h"

namespace fm::mime::scan {
namespace {

using gate_inputs::repeat;

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(HtmlGate, SmallLightInputsSkipTheNestingCheck) {
    struct Case {
        std::size_t bytes;
        std::uint64_t start_tags, tags;
        bool checked;
    };
    constexpr Case cases[] = {
        {0, 0, 0, false},
        {4096, 1000, 2000, false},  // product 2,000,000
        {4097, 0, 0, true},
        {4096, 1000, 2001, true},
        {10, UINT64_MAX, 2, true},  // the product overflows
        {10, UINT64_MAX, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needs_depth_check(c.bytes, c.start_tags, c.tags), c.checked)
            << c.bytes << " " << c.start_tags << " " << c.tags;

    EXPECT_FALSE(gate_html(std::string(4096, 'a')).depth_checked);
    const GateVerdict large = gate_html(std::string(4097, 'a'));
    EXPECT_TRUE(large.depth_checked);
    EXPECT_TRUE(large.build_tree);
    // Small inputs pass unchecked even when deeply nested: their tree work is bounded.
    EXPECT_TRUE(gate_html(repeat("<div>", 800)).build_tree);
    EXPECT_FALSE(gate_html(repeat("<div>", 800) + std::string(4096, ' ')).build_tree);
    // A refused pre-scan needs no check.
    const GateVerdict v = gate_html("<svg>" + repeat("<style>", 5) + "x");
    EXPECT_FALSE(v.build_tree);
    EXPECT_FALSE(v.depth_checked);
}

TEST(HtmlGate, RealHtmlIsBuiltAsATree) {
    const auto inputs = gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS);
    ASSERT_GE(inputs.size(), 14u);  // corpus bodies, 11 templates, the style sheet
    for (const auto& in : inputs) {
        const GateVerdict v = gate_html(in.html);
        EXPECT_TRUE(v.prescan.verdict) << in.name;
        EXPECT_TRUE(v.build_tree) << in.name;
        // Forced through the check, they pass it too.
        EXPECT_TRUE(depth::check_html(in.html)) << in.name;
        EXPECT_TRUE(valid_utf8(render_fallback_text(in.html))) << in.name;
    }
}

TEST(HtmlGate, HostileInputsReachTheirVerdict) {
    for (const auto& in : gate_inputs::hostile_html()) {
        EXPECT_LE(in.html.size(), gate_inputs::kHostileBytes) << in.name;
        const GateVerdict v = gate_html(in.html);
        EXPECT_EQ(v.build_tree, in.expect == gate_inputs::Expect::Tree) << in.name;
        EXPECT_TRUE(valid_utf8(render_fallback_text(in.html))) << in.name;
    }
}

TEST(HtmlGate, FallbackTextOfAMessage) {
    const std::string html =
        "<html><head><title>News</title><style>p{color:red}</style>"
        "<script>alert(1)</script></head><body>"
        "<h1>Weekly&nbsp;news</h1><p>First   paragraph\nwith a <a href=\"https://x.test/a\">link</a>."
        "</p><p>Second <b>bold</b> paragraph.</p>"
        "<blockquote type=\"cite\"><p>Quoted line one.</p><p>Quoted <i>two</i>.</p></blockquote>"
        "<ul><li>one</li><li>two</li></ul><svg><text>no</text></svg>"
        "<p>Write to <a href=\"mailto:me@x.test?subject=hi\">me@x.test</a></p></body></html>";
    // The title, style and script are raw text and dropped, as is the SVG.
    EXPECT_EQ(render_fallback_text(html),
              "Weekly\u00A0news\n\nFirst paragraph with a link <https://x.test/a>.\n\n"
              "Second bold paragraph.\n\n"
              "> Quoted line one.\n\n> Quoted two.\n\n"
              "one\ntwo\n\n"
              "Write to me@x.test");
}

}  // namespace
}  // namespace fm::mime::scan

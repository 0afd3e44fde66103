#include <gtest/gtest.h>

#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "mime/display.h"
#include "mime/sanitizer.h"
#include "mime/style_inline.h"
#include "mime/tests/html_gate_inputs.h"

namespace fm::mime::html {
namespace {

struct Opts {
    std::uint8_t load_remote = 0;
    std::uint8_t mark_quote = 0;
    std::uint8_t message_mode = 0;
    std::uint8_t size_images = 0;
};

scan::HtmlConversion write(std::string_view html, Opts o = {}) {
    return write_display_html(html, o.load_remote, 0, o.mark_quote, o.message_mode, BaseTextStyle{},
                              o.size_images);
}

// Every recorded offset of a run lies on a character boundary of the output;
// each cid: span starts at "cid:".
void expect_offsets_sound(const scan::HtmlConversion& r) {
    auto boundary = [&](std::uint64_t at) {
        return at == r.html.size() ||
               (at < r.html.size() && (static_cast<unsigned char>(r.html[at]) & 0xC0) != 0x80);
    };
    for (const auto& c : r.cid_refs) {
        EXPECT_TRUE(boundary(c.start) && boundary(c.end));
        EXPECT_EQ(r.html.substr(c.start, 4), "cid:");
        EXPECT_LE(c.start, c.end);
    }
    ASSERT_EQ(r.block_ranges.size(), r.text.blocks.size());
    for (const auto& [s, e] : r.block_ranges) {
        EXPECT_LE(s, e);
        EXPECT_LE(e, r.text.text.size());
    }
}

TEST(DisplayWriter, Documents) {
    struct Row {
        const char* input;
        Opts opts;
        const char* html;
    };
    const Row rows[] = {
        {"", {}, ""},
        // Missing end tags are added, innermost first.
        {"<div><p>a", {}, "<div><p>a</p></div>"},
        {"\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b", {}, "a\xEF\xBB\xBF" "b"},
        {"<![CDATA[x]]>y", {}, "y"},
        {"<!-- c --><!DOCTYPE html>t", {}, "t"},
        {"a<", {}, "a&lt;"},
        {"a</", {}, "a&lt;/"},
        {"x</b>y</p>", {}, "xy"},  // end tags without an open element are ignored
        {"<p>a & b \xC2\xA0<\xCC\x81</p>", {}, "<p>a &amp; b &nbsp;&lt;\xCC\x81</p>"},
        {"<p title='\"\xCC\x81 &amp;'>", {}, "<p title=\"&quot;\xCC\x81 &amp;\"></p>"},
        // Hidden elements write nothing, not even their end tags.
        {"<div hidden><p>a</p><img src=\"cid:x\"></div>b", {}, "b"},
        {"<span style=\"display: None !important\">a</span>", {}, ""},
        {"<span style=\"opacity:0.02\">a</span>", {}, "<span style=\"opacity:0.02\">a</span>"},
        {"<span style=\"opacity:0\">a</span>", {}, ""},
        {"<span style=\"visibility:COLLAPSE\">a</span>", {}, ""},
        {"<div style=\"overflow:hidden;max-height:0px\">a</div>", {}, ""},
        {"<div style=\"max-height:0\">a</div>", {}, "<div style=\"max-height:0\">a</div>"},
        {"<div hidden><br><hr></div>", {}, ""},
        {"<script>x</script>", {}, "<script>x</script>"},  // no raw-text states; the sanitiser removed real scripts
        // Zero-font text is dropped in both modes, its elements stay.
        {"<span style=\"font-size:0\">a</span>", {}, "<span style=\"font-size:0\"></span>"},
        // Images.
        {"<img width=\"1\" height=\"1\" src=\"https://pix.example.com/p.gif\">", {.size_images = 1}, ""},
        {"<img width=\"600\" height=\"1\">", {.size_images = 1},
         "<span style=\"display:inline-block;width:600px;height:1px;max-width:100%\"></span>"},
        {"<img width=\"600\" height=\"1\">", {}, ""},
        {"<img width=\"12.505\" height=\" 1px \">", {.size_images = 1},
         "<span style=\"display:inline-block;width:12.51px;height:1px;max-width:100%\"></span>"},
        {"<img width=\"99999\" height=\"0\">", {.size_images = 1},
         "<span style=\"display:inline-block;width:10000px;height:0px;max-width:100%\"></span>"},
        {"<img src=\"CID:logo.1\">", {}, "<img src=\"cid:logo.1\">"},
        {"<img src=\"\" data-remote-src=\"https://img.example.com/i.png\">", {},
         "<img data-remote-src=\"https://img.example.com/i.png\">"},
        {"<img src=\"https://img.example.com/i.png\" style=\"max-width:100%\">", {.size_images = 1},
         "<img style=\"max-width:100%\" data-fm-unsized data-remote-src=\"https://img.example.com/i.png\">"},
        {"<img src=\"http://img.example.com/i.png\">", {.load_remote = 1},
         "<img src=\"http://img.example.com/i.png\">"},
        {"<img src=\"HTTPS://img.example.com/i.png\">", {.load_remote = 1},
         "<img src=\"fm-remote:HTTPS://img.example.com/i.png\">"},
        {"<img src=\"https://user:pw@img.example.com/i.png\">", {}, "<img>"},
        {"<img src=\"https://10.0.0.1/i.png\">", {}, "<img>"},
        {"<img src=\"x.png\" width=\"300\" height=\"200\" style=\"height:120px;\">", {.size_images = 1},
         "<img width=\"300\" height=\"200\" style=\"height:120px;aspect-ratio:300 / 200;height:auto\">"},
        {"<img src=\"x.png\" width=\"300\" height=\"200\" style=\"height:AUTO !important\">", {.size_images = 1},
         "<img width=\"300\" height=\"200\" style=\"height:AUTO !important;aspect-ratio:300 / 200\">"},
        {"<img src=\"data:image/png;base64,AA\" width=\"1e309\" height=\"NaN\">", {.size_images = 1},
         "<img width=\"1e309\" height=\"NaN\" src=\"data:image/png;base64,AA\">"},
        {"<img src=\"cid:a&quot;b\" alt=\"x\">", {}, "<img alt=\"x\" src=\"cid:a&quot;b\">"},
    };
    for (const auto& row : rows) {
        const auto r = write(row.input, row.opts);
        EXPECT_EQ(r.html, row.html) << row.input;
        expect_offsets_sound(r);
    }
}

TEST(DisplayWriter, ImageRecords) {
    {
        const auto r = write("<div hidden><img src=\" cid:hid \"></div>"
                             "<img width=\"1\" height=\"1\" src=\"https://pix.example.com/p.gif\">"
                             "<img width=\"0\" src=\"cid:pixel\"><img src=\"cid:shown\">");
        EXPECT_EQ(r.dropped_images, 3u);
        EXPECT_EQ(r.remote_images, 0u);
        EXPECT_EQ(r.resources, (std::vector<std::string>{"hid", "pixel"}));
        ASSERT_EQ(r.cid_refs.size(), 1u);
        EXPECT_EQ(r.cid_refs[0].text, "shown");
        EXPECT_EQ(r.html.substr(r.cid_refs[0].start, r.cid_refs[0].end - r.cid_refs[0].start), "cid:shown");
        ASSERT_EQ(r.text.attachments.size(), 1u);
        EXPECT_EQ(r.text.text, "\xEF\xBF\xBC");
        EXPECT_EQ(r.text.runs.at(0).attachment, 0u);
    }
    {
        const auto r = write("<p>a <img src=\"https://img.example.com/i.png\" alt=\"logo\" width=\"2.9\" "
                             "height=\"5e9\"> <img src=\"x.png\"></p>");
        EXPECT_EQ(r.remote_images, 1u);
        ASSERT_EQ(r.text.attachments.size(), 1u);  // an image without source gives no character
        const auto& a = r.text.attachments[0];
        EXPECT_EQ(a.source.kind, text::ImageSource::Kind::Remote);
        EXPECT_EQ(a.alt, "logo");
        EXPECT_TRUE(a.has_width && a.has_height);
        EXPECT_EQ(a.width, 2u);  // fractions cut off
        EXPECT_EQ(a.height, 0xFFFFFFFFu);
        EXPECT_EQ(r.text.text, "a \xEF\xBF\xBC");
    }
    // Floats.
    EXPECT_TRUE(write("<img src=\"x.png\" style=\"float: none !important\">").simple);
    EXPECT_FALSE(write("<img src=\"x.png\" style=\"float:left\">").simple);
    EXPECT_FALSE(write("<img src=\"x.png\" align=\"left\">").simple);
}

TEST(DisplayWriter, SimpleVerdict) {
    std::string ten, eleven;
    for (int i = 0; i < 10; ++i) ten += "<img src=\"cid:a\">";
    eleven = ten + "<img src=\"cid:a\">";
    EXPECT_TRUE(write("").simple);
    EXPECT_TRUE(write(ten).simple);
    EXPECT_FALSE(write(eleven).simple);
    EXPECT_FALSE(write("<table><tr><td>x</td></tr></table>").simple);
    EXPECT_TRUE(write("<div hidden><table></table></div>").simple);  // suppressed tables do not count
    EXPECT_FALSE(write("<p bgcolor=\"#fff\">x</p>").simple);
    EXPECT_FALSE(write("<p style=\"position:absolute\">x</p>").simple);
    std::string blocks_5000, blocks_5001;
    for (int i = 0; i < 5000; ++i) blocks_5000 += "<p>x</p>";
    blocks_5001 = blocks_5000 + "<p>x</p>";
    EXPECT_TRUE(write(blocks_5000).simple);
    EXPECT_FALSE(write(blocks_5001).simple);
    const std::string big_ok(524288, 'a');
    EXPECT_TRUE(write(big_ok).simple);
    EXPECT_FALSE(write(big_ok + "a").simple);
}

// The text record of a document.
TEST(DisplayWriter, Text) {
    struct Row {
        const char* input;
        const char* text;
    };
    const Row rows[] = {
        {"<p>  a \n b  </p>", "a b"},
        {"<p>a</p><p>b</p>", "a\nb"},
        {"a<br><br>b", "a\u2028\u2028b"},
        {"<pre>\nx\r\ny</pre>", "x\u2028y"},
        {"<ol start=\"3\"><li>x</li><li>y</li></ol>", "3.\tx\n4.\ty"},
        {"<ol start=\"+5\"><li>a<li>b</ol>", "5.\ta\n6.\tb"},
        {"<ol start=\"x\"><li>a</ol>", "1.\ta"},
        {"<ol start=\"-5\"><li>a</ol>", "1.\ta"},
        {"<ol start=\"99999999999\"><li>a</ol>", "1.\ta"},
        {"<ol start=\"4294967295\"><li>a<li>b</ol>", "4294967295.\ta\n4294967295.\tb"},
        {"<li>loose</li>", "\u2022\tloose"},
        {"<b>a </b><i>b</i>", "a b"},
        {"a<hr>b", "a\n\nb"},
        {"<a href=\"https://x.example/\">one<br>two</a>", "one\u2028two"},
        {"<p>a\xC2\xA0" "b\xE2\x80\xA8" "c\xEF\xBF\xBC" "d</p>", "a\xC2\xA0" "b\xE2\x80\xA8" "c\xEF\xBF\xBC" "d"},
    };
    for (const auto& row : rows) EXPECT_EQ(write(row.input).text.text, row.text) << row.input;

    const auto r = write("<h2>T</h2><blockquote><p>q</p></blockquote><pre>p</pre><hr><ul><li>i</li></ul>");
    ASSERT_EQ(r.text.blocks.size(), 5u);
    EXPECT_EQ(r.text.blocks[0].kind, text::BlockKind::Heading);
    EXPECT_EQ(r.text.blocks[0].level_or_ordered, 2);
    EXPECT_EQ(r.text.blocks[1].quote_depth, 1);
    EXPECT_EQ(r.text.blocks[2].kind, text::BlockKind::Preformatted);
    EXPECT_EQ(r.text.blocks[3].kind, text::BlockKind::Rule);
    EXPECT_EQ(r.text.blocks[4].kind, text::BlockKind::ListItem);
    EXPECT_EQ(r.text.blocks[4].indent, 1);

    const auto links = write("<a href=\"https://evil.test/\">https://bank.test/</a> <a href=\"mailto:a@b.test\">m"
                             "<br>e</a>");
    ASSERT_EQ(links.links.size(), 2u);
    EXPECT_EQ(links.links[0].host, "evil.test");
    EXPECT_EQ(links.links[0].text, "https://bank.test/");
    EXPECT_EQ(links.links[1].text, "m e");
    EXPECT_EQ(links.text.runs.at(0).link, 0u);
}

// Style of the text "x" in each document: (styles, colour, size in % of the
// body size after the finish; the body text "b" at 15 px is beside it).
TEST(DisplayWriter, TextStyle) {
    struct Row {
        const char* input;
        std::uint16_t styles;
        std::optional<std::uint32_t> color;
        std::optional<std::uint16_t> size;
    };
    const Row rows[] = {
        {"<b>x</b>", 1, {}, {}},
        {"<strong><em><u><s><code><sup>x</sup></code></s></u></em></strong>", 1 | 2 | 4 | 8 | 16 | 32, {}, {}},
        {"<cite><ins><del><kbd><sub>x</sub></kbd></del></ins></cite>", 2 | 4 | 8 | 16 | 64, {}, {}},
        {"<span style=\"font-weight:BOLD\">x</span>", 0, {}, {}},
        {"<b><span style=\"font-weight:400\">x</span></b>", 0, {}, {}},
        {"<u><span style=\"text-decoration: none\">x</span></u>", 0, {}, {}},
        {"<span style=\"text-decoration: underline line-through\">x</span>", 4 | 8, {}, {}},
        {"<span style=\"font-family:'Courier New'\">x</span>", 16, {}, {}},
        {"<span style=\"font-style:oblique\">x</span>", 2, {}, {}},
        {"<font color=\"#ABC\">x</font>", 0, 0xAABBCC, {}},
        {"<span style=\"color: rgb(100%, 0, 50%)\">x</span>", 0, 0xFF0080, {}},
        {"<span style=\"color:Navy !important\">x</span>", 0, 0x000080, {}},
        {"<span style=\"color:#+12345\">x</span>", 0, {}, {}},
        {"<font size=\"+2\">x</font>", 0, {}, 160},          // 240 beside 150
        {"<font size=\"-5\">x</font>", 0, {}, 67},           // 100
        {"<font size=\"9\">x</font>", 0, {}, 240},           // 480 -> clamped at 240 %
        {"<font size=\"0\">x</font>", 0, {}, {}},
        {"<font size=\"x\">x</font>", 0, {}, {}},
        {"<font size=\"+99999999999\">x</font>", 0, {}, {}},
        {"<p style=\"font-size:12pt\">x</p>", 0, {}, 107 + 0},  // 160: 107 % stays unsized below
        {"<span style=\"font-size:2px\">x</span>", 0, {}, 55},    // 60 -> 40 % clamped to 55
        {"<span style=\"font-size:larger\">x</span>", 0, {}, 120},
        {"<span style=\"font-size:1e30px\">x</span>", 0, {}, {}},
        {"<big>x</big>", 0, {}, 120},
        {"<small>x</small>", 0, {}, 85},
    };
    for (const auto& row : rows) {
        const std::string doc = std::string("<p>bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</p>") + row.input;
        const auto r = write(doc);
        const auto pos = r.text.text.rfind('x');
        ASSERT_NE(pos, std::string::npos) << row.input;
        const text::TextRun* run = nullptr;
        for (const auto& rr : r.text.runs)
            if (rr.start <= pos && pos < rr.start + rr.len) run = &rr;
        ASSERT_NE(run, nullptr) << row.input;
        EXPECT_EQ(run->styles, row.styles) << row.input;
        EXPECT_EQ(run->color, row.color) << row.input;
        if (std::string_view(row.input).find("12pt") != std::string_view::npos)
            EXPECT_FALSE(run->size.has_value()) << row.input;  // 160 / 150 = 107 %
        else
            EXPECT_EQ(run->size, row.size) << row.input;
    }
    // Sizes before the finish: 0.5em inside 15 px, 100px.
    DisplayWriter w(0, {}, BaseTextStyle{});
    fm::html::Tokenizer t(w);
    fm::html::BufferQueue q;
    q.push_back("<div style=\"font-size:15px\"><span style=\"font-size:0.5em\"><i style=\"font-size:100px\">");
    t.feed(q);
    ASSERT_EQ(w.open.size(), 3u);
    EXPECT_EQ(w.open[0].size, 150);
    EXPECT_EQ(w.open[1].size, 75);
    EXPECT_EQ(w.open[2].size, 720);
}

TEST(DisplayWriter, ParagraphFields) {
    const auto r = write("<div align=\"CENTER\" style=\"text-align:right\">a</div>"
                         "<div class=\"x gmail_quote\">q</div><span class=\"gmail_quote\">s</span>"
                         "<div class=\"yahoo_quoted\">y</div><p class=\"gmail_signature\">g</p>"
                         "<p class=\"signature gmail_attr\">t</p><center>c</center>");
    ASSERT_EQ(r.text.blocks.size(), 7u);
    EXPECT_EQ(r.text.blocks[0].align, 3);
    EXPECT_EQ(r.text.blocks[1].role, 2);  // quote container at depth 0
    EXPECT_EQ(r.text.blocks[2].role, 0);  // a span does not make a quote container
    EXPECT_EQ(r.text.blocks[3].quote_depth, 1);
    EXPECT_EQ(r.text.blocks[4].role, 1);
    EXPECT_EQ(r.text.blocks[5].role, 2);  // the later class wins
    EXPECT_EQ(r.text.blocks[6].align, 2);
}

TEST(DisplayWriter, MessageModeHiddenText) {
    const Opts message{.message_mode = 1};
    struct Row {
        const char* input;
        const char* text;
        hidden::HiddenReasons reasons;
    };
    const Row rows[] = {
        // The hidden attribute hides in message mode as well (its reason is
        // "hidden_attribute"), so no reader-invisible text reaches the text.
        {"<p>a</p><div hidden>secret</div>", "a", hidden::reason::kHiddenAttribute},
        {"<p>a</p><p style=\"color:#fff\">white</p>", "a", hidden::reason::kInvisibleColor},
        {"<div style=\"background-color:#ffffff\"><span style=\"color:#fefefe\">w</span>v</div>", "v",
         hidden::reason::kInvisibleColor},
        {"<p style=\"text-indent:-9999px\">indented</p>", "indented", hidden::reason::kTextIndent},
        {"<p style=\"margin-left:-600px\">off</p><p>on</p>", "on", hidden::reason::kOffscreen},
        {"<span style=\"font-size:0\">z</span>y", "y", hidden::reason::kZeroFont},
        {"<details><summary>s</summary>body</details>", "s", hidden::reason::kCollapsedDetails},
        {"<p>plain</p>", "plain", 0},
    };
    for (const auto& row : rows) {
        const auto r = write(row.input, message);
        EXPECT_EQ(r.text.text, row.text) << row.input;
        EXPECT_EQ(r.hidden, row.reasons) << row.input;
        // Without the message mode no reasons are reported and colours are not checked.
        EXPECT_EQ(write(row.input).hidden, 0) << row.input;
    }
    EXPECT_EQ(write("<p style=\"color:#fff\">white</p>").text.text, "white");
    EXPECT_EQ(write("<div hidden>secret</div>x").text.text, "x");
}

TEST(DisplayWriter, TextMapAndEndPositions) {
    DisplayWriter w(0, {.mark_quote = 1}, BaseTextStyle{});
    {
        fm::html::Tokenizer t(w);
        fm::html::BufferQueue q;
        q.push_back("<div><p>ab</p>c<br>d<pre>\nx\ny\n</pre></div>");
        t.end(q);
    }
    const auto out = w.output;
    ASSERT_FALSE(w.text_map.empty());
    for (std::size_t i = 1; i < w.text_map.size(); ++i)
        EXPECT_LT(w.text_map[i - 1].text_position, w.text_map[i].text_position);
    EXPECT_EQ(w.text_map[0].kind, 1);
    EXPECT_EQ(w.text_map[0].text_position, 0u);
    EXPECT_EQ(out.substr(w.text_map[0].output_offset - 4, 4), "<div");
    auto r = w.finish();
    // end positions: each element's end tag starts there.
    EXPECT_EQ(r.html, "<div><p>ab</p>c<br>d<pre>\nx\ny\n</pre></div>");
}

TEST(DisplayWriter, Helpers) {
    struct Colour {
        const char* in;
        std::optional<std::uint32_t> out;
    };
    const Colour colours[] = {
        {"#ABC", 0xAABBCC},  {"#a0b1c2", 0xA0B1C2},        {" grey ", 0x808080},
        {"DarkGrey", 0xA9A9A9}, {"rgba(1, 2, 3, 0.5)", 0x010203}, {"rgb(1 2 3 / 50%)", 0x010203},
        {"rgb(300,-1,0)", 0xFF0000}, {"rgb(1,2)", {}},      {"rgb(a,b,c)", {}},
        {"#abcd", {}},       {"#+12345", {}},               {"hsl(0,0%,0%)", {}},
        {"red !important", 0xFF0000}, {"aqua", {}},
    };
    for (const auto& c : colours) EXPECT_EQ(parse_color(c.in), c.out) << c.in;

    EXPECT_EQ(parse_alignment(" CENTER "), 2);
    EXPECT_EQ(parse_alignment("middle"), 2);
    EXPECT_EQ(parse_alignment("justify"), 4);
    EXPECT_EQ(parse_alignment("start"), 255);

    struct Esc {
        const char* in;
        const char* out;
    };
    const Esc escapes[] = {
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"\xC2\xA0x", "&nbsp;x"},
        {"&\xCC\x81", "&amp;\xCC\x81"},  // a combining mark does not protect the "&"
        {"\"'", "\"'"},
        {"\xC3\xA9\xC2\xA9", "\xC3\xA9\xC2\xA9"},
    };
    for (const auto& e : escapes) {
        std::string out;
        escape_text(out, e.in);
        EXPECT_EQ(out, e.out) << e.in;
    }
}

TEST(DisplayWriter, HostileInputs) {
    {
        std::string images;
        for (int i = 0; i < 100000; ++i) images += "<img src=\"cid:i\">";
        const auto r = write(images);
        EXPECT_FALSE(r.simple);
        EXPECT_EQ(r.cid_refs.size(), 100000u);
        expect_offsets_sound(r);
    }
    {
        std::string brs = "a";
        for (int i = 0; i < 10000; ++i) brs += "<br>";
        const auto r = write(brs + "b", {.mark_quote = 1});
        EXPECT_EQ(r.text.text.size(), 2u + 10000u * 3u);
    }
    {
        const auto r = write(std::string("a\0b\xE2\x80\xA8" "c", 7) + "<img src=\"cid:\xC3\xA9\">");
        expect_offsets_sound(r);
        EXPECT_EQ(r.cid_refs.at(0).text, "\xC3\xA9");
    }
}

// Real markup as the conversion hands it over: sanitised (style-keeping
// variant) and inlined.
TEST(DisplayWriter, RealDocuments) {
    const auto inputs = gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS);
    ASSERT_GE(inputs.size(), 14u);
    for (const auto& in : inputs) {
        const std::string clean = sanitizer(false, true).clean_fragment(in.html);
        const auto styled = stylesheet::apply_document_styles(clean, true);
        for (const std::uint8_t mq : {0, 1}) {
            const auto r = write_display_html(styled.html, 0, 0, mq, 0, BaseTextStyle{}, 1);
            expect_offsets_sound(r);
            if (!in.name.ends_with(".css")) {
                EXPECT_FALSE(r.text.text.empty()) << in.name;
            }
            EXPECT_EQ(r.html.find("<style"), std::string::npos) << in.name;
            EXPECT_EQ(r.html.find(" src=\"http"), std::string::npos) << in.name;
            // Written again, the document's text is the same.
            EXPECT_EQ(write_display_html(r.html, 0, 0, 0, 0, BaseTextStyle{}, 0).text.text, r.text.text)
                << in.name;
        }
    }
}

}  // namespace
}  // namespace fm::mime::html

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "mime/display.h"
#include "mime/sanitizer.h"
#include "mime/tests/display_output.h"
#include "mime/tests/html_gate_inputs.h"

namespace fm::mime::scan {
namespace {

// Every cid: span of the record still covers "cid:" + its Content-ID.
void expect_refs_sound(const HtmlConversion& r) {
    for (const auto& c : r.cid_refs) {
        ASSERT_LE(c.end, r.html.size());
        EXPECT_EQ(r.html.substr(c.start, c.end - c.start), "cid:" + c.text);
    }
}

TEST(Conversion, QuoteMarking) {
    struct Row {
        const char* input;
        const char* html;
        bool marked;
    };
    const Row rows[] = {
        // A quote-role block: the marker goes on the start tag, before its attributes.
        {"<p>Sounds good, see you then.</p><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, 1 Jan "
         "2024 at 10:00, Bob &lt;bob@example.com&gt; wrote:<br></div><blockquote class=\"gmail_quote\"><p>Shall "
         "we meet?</p></blockquote></div>",
         "<p>Sounds good, see you then.</p><div data-fm-quote class=\"gmail_quote\"><div class=\"gmail_attr\">On "
         "Mon, 1 Jan 2024 at 10:00, Bob &lt;bob@example.com&gt; wrote:<br></div><blockquote "
         "class=\"gmail_quote\"><p>Shall we meet?</p></blockquote></div>",
         true},
        // Inside running text: a wrapper up to where the element's end tag begins.
        {"<div>Thanks!<br><br>On Mon, Jan 1, 2024 at 10:00 AM Bob wrote:<br><blockquote type=\"cite\">Meet "
         "<b>Friday</b>?</blockquote></div>",
         "<div>Thanks!<br><span data-fm-quote><br>On Mon, Jan 1, 2024 at 10:00 AM Bob wrote:<br><blockquote "
         "type=\"cite\">Meet <b>Friday</b>?</blockquote></span></div>",
         true},
        // "!important" leaves the display declarations of the marked element, its following
        // siblings and what follows its parent; its children keep theirs; the image
        // reference after the edits still points at its "cid:".
        {"<div><div>Yes.</div><div style=\"display:block !important\">On Mon, 1 Jan 2024, Bob &lt;b@x.test&gt; "
         "wrote:</div><blockquote style=\"display:block!important\">q <span style=\"display:inline "
         "!important\">s</span><img src=\"cid:i1\"></blockquote><br><img src=\"x.png\"><p title=\"a>b\" "
         "style=\"display:block!important\"><br></p></div><p style=\"color:red;DISPLAY:block ! IMPORTANT\"><br></p>",
         "<div><div>Yes.</div><div data-fm-quote style=\"display:block\">On Mon, 1 Jan 2024, Bob "
         "&lt;b@x.test&gt; wrote:</div><blockquote style=\"display:block\">q <span style=\"display:inline "
         "!important\">s</span><img src=\"cid:i1\"></blockquote><br><img><p title=\"a>b\" "
         "style=\"display:block\"><br></p></div><p style=\"color:red;display:block\"><br></p>",
         true},
        // The attribution after a signature, in another language.
        {"<p>Ok<br>-- <br>Jane</p><p>Le lun. 1 janv. 2024 \u00e0 10:00, Bob a \u00e9crit :</p><blockquote "
         "type=\"cite\"><p>Salut</p></blockquote>",
         "<p>Ok<br>-- <br>Jane</p><p data-fm-quote>Le lun. 1 janv. 2024 \u00e0 10:00, Bob a \u00e9crit "
         ":</p><blockquote type=\"cite\"><p>Salut</p></blockquote>",
         true},
        {"<p>No quote here.</p>", "<p>No quote here.</p>", false},
    };
    for (const auto& row : rows) {
        const HtmlConversion r = convert_html_for_display(row.input, 0, 1);
        EXPECT_EQ(r.html, row.html) << row.input;
        EXPECT_EQ(r.quote_marked, row.marked ? 1 : 0) << row.input;
        EXPECT_EQ(r.quote.has_value(), row.marked) << row.input;
        expect_refs_sound(r);
        // The message entry marks nothing.
        const HtmlConversion m = convert_html_for_message(row.input, 0, 0);
        EXPECT_FALSE(m.quote.has_value());
        EXPECT_EQ(m.quote_marked, 0);
        EXPECT_EQ(m.html.find("data-fm-quote"), std::string::npos);
    }
}

TEST(Conversion, SignatureCapture) {
    struct Row {
        std::string input;
        std::vector<std::optional<std::string>> html;
        std::vector<std::vector<std::string>> cids;
    };
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "<div class=\"signature\">s</div>";
    const std::vector<Row> rows = {
        {"<p>Hi</p><div class=\"signature\"><b>Jane</b><br><a href=\"https://jane.example/\" "
         "rel=\"noopener\">site</a></div>",
         {"<b>Jane</b><br><a href=\"https://jane.example/\">site</a>"},
         {{}}},
        {"<div class=\"signature\"><p>Jane</p></div>", {std::nullopt}, {{}}},
        {"<div class=\"x signature\"><img src=\"cid:a\" width=\"40\"><img src=\"cid:a\"></div>",
         {"<img src=\"cid:a\" width=\"40\"><img src=\"cid:a\">"},
         {{"a"}}},
        {"<div class=\"signature\">x<img src=\"https://img.example.com/logo.png\"></div>", {std::nullopt}, {{}}},
        {"<blockquote><div class=\"signature\">q</div></blockquote>", {}, {}},
        {"<div class=\"signatures\">q</div>", {}, {}},
        {"<div class=\"signature\">" + std::string(17000, 'a') + "</div>", {std::nullopt}, {{}}},
        {"<div class=\"signature\"><span style=\"color:red\">a&amp;b</span><div>c</div></div>",
         {"<span style=\"color:red\">a&amp;b</span><div>c</div>"},
         {{}}},
        {"<div class=\"signature\"><div>no end", {"<div>no end</div>"}, {{}}},
    };
    for (const auto& row : rows) {
        const auto [r, body] = convert_html(row.input, 0, 1, 0, 0, 0, 0);
        ASSERT_EQ(r.signatures.size(), row.html.size()) << row.input;
        for (std::size_t i = 0; i < row.html.size(); ++i) {
            EXPECT_EQ(r.signatures[i].html, row.html[i]) << row.input;
            EXPECT_EQ(r.signatures[i].image_cids, row.cids[i]) << row.input;
            EXPECT_LT(r.signatures[i].block_start, r.signatures[i].block_end);
            EXPECT_LE(r.signatures[i].block_end, r.text.blocks.size());
        }
        // Both entries leave capture off.
        EXPECT_TRUE(convert_html_for_display(row.input, 0, 0).signatures.empty());
    }
    const auto [many, body] = convert_html(seventeen, 0, 1, 0, 0, 0, 0);
    EXPECT_EQ(many.signatures.size(), 16u);
    // The blocks of the signature.
    const auto [r, b2] = convert_html("<p>Hi</p><div class=\"signature\"><div>Jane</div><div>Acme</div></div><p>PS</p>",
                                      0, 1, 0, 0, 0, 0);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].block_start, 1u);
    EXPECT_EQ(r.signatures[0].block_end, 3u);
}

TEST(Conversion, EntryPoints) {
    const std::string kept = "<style>a:hover{color:red}</style><p>x</p>";
    EXPECT_TRUE(convert_html_for_display(kept, 0, 1).kept_css.has_value());
    EXPECT_EQ(convert_html_for_display(kept, 0, 1).simple, 0);
    EXPECT_FALSE(convert_html_for_display(kept, 0, 0).kept_css.has_value());
    EXPECT_EQ(convert_html_for_message(kept, 0, 0).simple, 1);  // no rules kept in the message entry
    // Only inlined rules: a kept sheet of length 0 is absent.
    const auto inlined = convert_html_for_display("<style>p{color:red}</style><p>x</p>", 0, 1);
    EXPECT_FALSE(inlined.kept_css.has_value());
    EXPECT_EQ(inlined.has_dark_rules, 0);
    EXPECT_NE(inlined.html.find("color:red"), std::string::npos);
    const auto dark = convert_html_for_display(
        "<style>@media (prefers-color-scheme: dark){p{color:#eee}}</style><p>x</p>", 0, 1);
    ASSERT_TRUE(dark.kept_css.has_value());
    EXPECT_EQ(dark.has_dark_rules, 1);

    // A body style the simple check refuses clears simple in both entries.
    const std::string positioned = "<html><body style=\"width:600px\"><p>x</p></body></html>";
    EXPECT_EQ(convert_html_for_display(positioned, 0, 0).simple, 0);
    EXPECT_EQ(convert_html_for_message(positioned, 0, 0).simple, 0);
    const auto simple_body = convert_html_for_display("<body style=\"color:#333\"><p>x</p>", 0, 0);
    EXPECT_EQ(simple_body.simple, 1);
    EXPECT_EQ(simple_body.body_style, "color:#333");
    const auto no_body = convert_html_for_display("<p>x</p>", 0, 0);
    EXPECT_FALSE(no_body.body_style.has_value());
    EXPECT_EQ(no_body.simple, 1);
    EXPECT_EQ(convert_html_for_display("<!DOCTYPE html><p>x</p>", 0, 0).document_mode, 2);
    EXPECT_EQ(convert_html_for_message("<!DOCTYPE html><p>x</p>", 0, 0).document_mode, 0);

    // The text fallback: pre-scan refused (1001 attributes).
    std::string attrs = "<p";
    for (int i = 0; i < 1001; ++i) attrs += " a" + std::to_string(i) + "=1";
    attrs += ">Hello</p><p>world</p>";
    for (const auto& r : {convert_html_for_display(attrs, 1, 1), convert_html_for_message(attrs, 0, 1),
                          convert_html_plain(attrs)}) {
        ASSERT_TRUE(r.fallback_text.has_value());
        EXPECT_EQ(r.simple, 1);
        EXPECT_FALSE(r.body_style.has_value());
        EXPECT_EQ(r.document_mode, 0);
        EXPECT_EQ(r.html.substr(0, 3), "<p>");
        EXPECT_NE(r.text.text.find("Hello"), std::string::npos);
    }

    // Style-element detection: "<STYLE>" and "<styles" select the style-keeping sanitiser.
    EXPECT_NE(convert_html_plain("<STYLE>p{color:red}</STYLE><p>x</p>").html.find("color:red"), std::string::npos);
    EXPECT_NE(convert_html_plain("<styles></styles><style>p{color:red}</style><p>x</p>").html.find("color:red"),
              std::string::npos);
    EXPECT_EQ(convert_html_plain("< style>p{color:red}</style><p>x</p>").html.find("style=\"color:red"),
              std::string::npos);
    EXPECT_EQ(convert_html_plain("").html, "");
    EXPECT_EQ(convert_html_plain("").simple, 1);

    // Message mode: the body's colours are the base text style.
    EXPECT_EQ(convert_html_for_message("<body style=\"color:#fff\">white</body>", 0, 1).text.text, "");
    EXPECT_EQ(convert_html_for_message("<body style=\"color:#fff\">white</body>", 0, 0).text.text, "white");
    EXPECT_EQ(convert_html_for_message("<style>body{color:#fff}</style>white", 0, 1).text.text, "");
    EXPECT_EQ(convert_html_for_message("<p>x</p>", 0, 1).text.text, "x");
    // Hidden by an inlined sheet rule: absent from the document and, in message mode, reported.
    const auto hidden = convert_html_for_message("<style>.h{display:none}</style><p class=\"h\">secret</p>ok", 0, 1);
    EXPECT_EQ(hidden.text.text, "ok");
    EXPECT_EQ(hidden.html.find("secret"), std::string::npos);
    EXPECT_EQ(hidden.hidden, hidden::reason::kDisplayNone);
    EXPECT_EQ(convert_html_for_display("<style>.h{display:none}</style><p class=\"h\">secret</p>ok", 0, 0)
                  .html.find("secret"),
              std::string::npos);
    // Deceptive links keep both facts.
    const auto link = convert_html_plain("<a href=\"https://evil.test/\">https://bank.test/</a>");
    ASSERT_EQ(link.links.size(), 1u);
    EXPECT_EQ(link.links[0].host, "evil.test");
    EXPECT_EQ(link.links[0].text, "https://bank.test/");
}

TEST(Conversion, ReferencedResources) {
    const auto r = convert_html_plain(
        "<img src=\"cid:%3Ca@x%3E\"><img src=\"cid:B@x\"><img width=\"1\" height=\"1\" src=\"cid:b@x\">"
        "<img width=\"1\" src=\"cid:px@x\"><div hidden><img src=\"cid:h@x\"></div>");
    const auto [shown, dropped] = html::referenced_resources(r);
    EXPECT_EQ(shown, (message::KeySet{html::normalize_reference("%3Ca@x%3E"), html::normalize_reference("B@x")}));
    message::KeySet expected_dropped;
    for (const char* id : {"px@x", "h@x", "b@x"}) {
        const std::string key = html::normalize_reference(id);
        if (!shown.contains(key)) expected_dropped.insert(key);
    }
    EXPECT_EQ(dropped, expected_dropped);
    const auto [none_shown, none_dropped] = html::referenced_resources(convert_html_plain("<p>x</p>"));
    EXPECT_TRUE(none_shown.empty() && none_dropped.empty());
}

// The safety of the display document over real and hostile markup.
struct ElementCheck : fm::html::TokenSink {
    std::set<std::string> elements;
    std::vector<std::string> faults;
    std::uint8_t load_remote = 0;
    fm::html::SinkAnswer process_token(fm::html::Token& t) override {
        if (t.kind != fm::html::TokenKind::Tag || t.tag->kind != fm::html::TagKind::Start)
            return fm::html::SinkAnswer::Continue;
        elements.insert(t.tag->name);
        for (const auto& a : t.tag->attributes) {
            if (a.name.starts_with("on")) faults.push_back("handler " + a.name);
            if (a.name == "href" && !(a.value.starts_with("http://") || a.value.starts_with("https://") ||
                                      a.value.starts_with("mailto:") || a.value.starts_with("tel:")))
                faults.push_back("href " + a.value);
            if (a.name == "src" && load_remote == 0 && !(a.value.starts_with("cid:") || a.value.starts_with("data:image/")))
                faults.push_back("src " + a.value);
            if (a.name == "style" && a.value.find("url(") != std::string::npos) faults.push_back("url in style");
        }
        return fm::html::SinkAnswer::Continue;
    }
};

TEST(Conversion, SafeDocuments) {
    auto inputs = gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS);
    ASSERT_GE(inputs.size(), 14u);
    inputs.push_back({"attacks",
                      "<script>alert(1)</script><img src=x onerror=alert(1)><a href=\"javascript:alert(1)\">j</a>"
                      "<iframe src=\"https://evil.test/\"></iframe><p style=\"background:url(https://t.test/p)\">b</p>"
                      "<style>p{background-image:url(https://t.test/q)}a:hover{background:url(https://t.test/h)}</style>"
                      "<svg><script>alert(2)</script></svg><math><mi xlink:href=\"javascript:x\">m</mi></math>"
                      "<form action=\"https://evil.test/\"><input name=a></form><img src=\"https://img.test/i.png\">"});
    for (const auto& in : inputs) {
        for (const std::uint8_t keep : {0, 1}) {
            const HtmlConversion r = convert_html_for_display(in.html, 0, keep);
            const auto fault = testing::display_output_fault(r, false, false);
            EXPECT_FALSE(fault.has_value()) << in.name << ": " << fault.value_or("");
            const HtmlConversion m = convert_html_for_message(in.html, 0, keep);
            const auto mfault = testing::display_output_fault(m, keep != 0, false);
            EXPECT_FALSE(mfault.has_value()) << in.name << ": " << mfault.value_or("");
            ElementCheck check;
            {
                fm::html::Tokenizer tokenizer(check);
                fm::html::BufferQueue queue;
                queue.push_back(r.html);
                tokenizer.end(queue);
            }
            EXPECT_TRUE(check.faults.empty()) << in.name << ": " << (check.faults.empty() ? "" : check.faults[0]);
            const auto& allowed = html::sanitizer(false, true).config().allowed_tags;
            for (const auto& e : check.elements)
                EXPECT_TRUE(e == "span" || std::find(allowed.begin(), allowed.end(), e) != allowed.end())
                    << in.name << ": " << e;
            EXPECT_EQ(check.elements.count("style"), 0u) << in.name;
            if (r.kept_css) {
                EXPECT_EQ(r.kept_css->find('<'), std::string::npos) << in.name;
                EXPECT_EQ(r.kept_css->find("url("), std::string::npos) << in.name;
                EXPECT_NE(r.kept_css->find("body.fm-mail"), std::string::npos) << in.name;
            }
            expect_refs_sound(r);
        }
    }
}

}  // namespace
}  // namespace fm::mime::scan

#include <gtest/gtest.h>

#include "mime/compose.h"
#include "mime/display.h"
#include "mime/message.h"
#include "mime/message_model.h"
#include "mime/parser.h"
#include "mime/tests/mime_fixture.h"

namespace fm::mime::message {
namespace {

TEST(MessageModel, RichTextImageRefs) {
    text::TextRecord record;
    auto add = [&](text::ImageSource::Kind kind, std::string value) {
        text::ImageAttachment a;
        a.source = {kind, std::move(value)};
        record.attachments.push_back(std::move(a));
    };
    add(text::ImageSource::Kind::Cid, "<<Logo@Example.COM>>");
    add(text::ImageSource::Kind::Cid, "logo@example.com");
    add(text::ImageSource::Kind::Cid, "\xC3\x84" "bc@x");
    add(text::ImageSource::Kind::Remote, "https://img.example.com/x.png");
    add(text::ImageSource::Kind::Data, "data:image/png;base64,AA");
    EXPECT_EQ(rich_text_image_refs(record), (KeySet{"logo@example.com", "\xC3\x84" "bc@x"}));
    EXPECT_TRUE(rich_text_image_refs(text::TextRecord{}).empty());
    // From a conversion: only images shown from inline parts.
    const auto r = scan::convert_html_plain("<img src=\"cid:<A@x>\"><img width=\"1\" src=\"cid:px@x\">");
    EXPECT_EQ(rich_text_image_refs(r.text), KeySet{"a@x"});
}

TEST(MessageModel, OneClickUnsubscribe) {
    struct Row {
        std::optional<std::string> value;
        bool one_click;
    };
    const Row rows[] = {
        {"List-Unsubscribe=One-Click", true},
        {"  list-unsubscribe=one-click \t", true},
        {"List-Unsubscribe=One-Click; x=y", false},
        {"List-Unsubscribe=One-Click-Extra", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& row : rows) {
        MessageHeaders h;
        h.list_unsubscribe_post = row.value;
        EXPECT_EQ(has_one_click_unsubscribe(h), row.one_click) << row.value.value_or("(none)");
    }
}

TEST(MessageModel, HtmlBodyText) {
    const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    // Plain text only: nothing.
    EXPECT_FALSE(html_body_text(head + "Content-Type: text/plain\r\n\r\nhello\r\n").has_value());
    // One HTML part.
    const auto one = html_body_text(head + "Content-Type: text/html\r\n\r\n<p>Hello <b>you</b></p>\r\n");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->first, "Hello you");
    EXPECT_TRUE(one->second);
    const auto table = html_body_text(head + "Content-Type: text/html\r\n\r\n<table><tr><td>x</td></tr></table>");
    ASSERT_TRUE(table.has_value());
    EXPECT_FALSE(table->second);
    // Two HTML body parts joined without separator (multipart/mixed shows both).
    const auto two = html_body_text(head +
                                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
                                    "text/html\r\n\r\n<span>ab</span>\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                                    "<span>cd</span>\r\n--b--\r\n");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->first, "abcd");  // no separator: the spans run together
    // HTML the pre-scan refuses: nothing.
    std::string attrs = "<p";
    for (int i = 0; i < 1001; ++i) attrs += " a" + std::to_string(i) + "=1";
    attrs += ">x</p>";
    EXPECT_FALSE(html_body_text(head + "Content-Type: text/html\r\n\r\n" + attrs).has_value());
    EXPECT_FALSE(html_body_text("").has_value());
}

// ---- the parsed message model ----

const std::string kHead =
    "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: hi\r\n"
    "Message-ID: <m1@example.test>\r\nMIME-Version: 1.0\r\n";

std::string single(std::string_view type, std::string_view body) {
    return kHead + "Content-Type: " + std::string(type) + "\r\n\r\n" + std::string(body);
}

struct Leaf {
    std::string headers;  // without the final empty line
    std::string body;
};

std::string multipart(std::string_view subtype, const std::vector<Leaf>& leaves) {
    std::string out = kHead + "Content-Type: multipart/" + std::string(subtype) + "; boundary=BB\r\n\r\n";
    for (const auto& l : leaves) out += "--BB\r\n" + l.headers + "\r\n\r\n" + l.body + "\r\n";
    return out + "--BB--\r\n";
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string png(std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + be32(w) + be32(h) +
           std::string("\x08\x06\0\0\0\0\0\0\0", 9);
}

Leaf image_leaf(std::string_view cid, std::string_view extra = "") {
    return {"Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" +
                std::string(cid) + ">" + std::string(extra),
            compose::base64_encode(png(40, 30))};
}

const std::string kSimpleHtml = "<p>Hello <b>there</b>, see <a href=\"https://example.test/x\">this</a>.</p>";
const std::string kFullHtml =
    "<table><tr><td style=\"padding:4px\">Cell text</td></tr></table><img src=\"cid:logo@x\">";

TEST(ParsedMessageModel, BodyChoiceAndKind) {
    struct Row {
        const char* name;
        std::string raw;
        std::optional<std::string> text;
        BodyKind kind;
        bool html_document;
        bool rich_text;
    };
    const Row rows[] = {
        {"unparsable", "", std::nullopt, BodyKind::Plain, false, false},
        {"plain", single("text/plain", "Hello\r\nworld"), "Hello\nworld", BodyKind::Plain, false, true},
        {"alternative keeps the plain text",
         multipart("alternative", {{"Content-Type: text/plain", "Plain words"},
                                   {"Content-Type: text/html", kSimpleHtml}}),
         "Plain words", BodyKind::SimpleHtml, true, true},
        {"blank plain alternative: text from the HTML",
         multipart("alternative", {{"Content-Type: text/plain", " \r\n\t "},
                                   {"Content-Type: text/html", kSimpleHtml}}),
         "Hello there, see this.", BodyKind::SimpleHtml, true, true},
        {"two plain parts joined with LF",
         multipart("mixed", {{"Content-Type: text/plain", "one"}, {"Content-Type: text/plain", "two"}}),
         "one\ntwo", BodyKind::Plain, false, true},
        {"two HTML parts joined with nothing",
         multipart("mixed", {{"Content-Type: text/html", "<span>ab</span>"},
                             {"Content-Type: text/html", "<span>cd</span>"}}),
         "abcd", BodyKind::SimpleHtml, true, true},
        {"full HTML", single("text/html", kFullHtml), "Cell text", BodyKind::Html, true, false},
        {"images-only HTML alone stays HTML", single("text/html", "<img src=\"cid:a@x\">"),
         "", BodyKind::SimpleHtml, true, true},
        {"images-only HTML beside a text part",
         multipart("alternative", {{"Content-Type: text/plain", "The text"},
                                   {"Content-Type: text/html", "<img src=\"https://img.test/a.png\">"}}),
         "The text", BodyKind::Plain, true, true},
        {"whitespace-only HTML part alone", single("text/html", " \r\n "), "", BodyKind::SimpleHtml,
         true, true},
        {"no body parts", multipart("mixed", {{"Content-Type: application/pdf", "%PDF-1.4"}}),
         std::nullopt, BodyKind::Plain, false, false},
    };
    for (const auto& r : rows) {
        const ParsedMessage m = parse(r.raw);
        EXPECT_EQ(m.text, r.text) << r.name;
        EXPECT_EQ(m.body_kind, r.kind) << r.name;
        EXPECT_EQ(m.html_document.has_value(), r.html_document) << r.name;
        EXPECT_EQ(m.rich_text.has_value(), r.rich_text) << r.name;
        if (!m.text) {
            EXPECT_EQ(m.preview, "") << r.name;
        }
        EXPECT_FALSE(m.quote_span.has_value()) << r.name;
    }
    const ParsedMessage empty = parse("");
    EXPECT_EQ(empty.headers, MessageHeaders{});
    EXPECT_TRUE(empty.links.empty() && empty.attachments.empty());
    EXPECT_FALSE(empty.has_attachments || empty.has_unreferenced_parts);
}

TEST(ParsedMessageModel, HeadersPreviewLinksAttachments) {
    const std::string raw = multipart(
        "mixed", {{"Content-Type: text/plain; charset=utf-8", "See https://example.test/page for more.\r\n\r\n> quoted"},
                  {"Content-Type: text/enriched", "<bold>x</bold>"},
                  {"Content-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment",
                   "%PDF-1.4"}});
    const ParsedMessage m = parse(raw);
    EXPECT_EQ(m.headers.subject, "hi");
    EXPECT_EQ(m.headers.message_id, "m1@example.test");
    EXPECT_EQ(m.preview, "See https://example.test/page for more.");
    ASSERT_EQ(m.links.size(), 1u);
    EXPECT_EQ(m.links[0].target, "https://example.test/page");
    ASSERT_EQ(m.attachments.size(), 2u);  // text/enriched is no body text
    EXPECT_EQ(m.attachments[0].mime_type, "text/enriched");
    EXPECT_EQ(m.attachments[1].filename, "r.pdf");
    EXPECT_TRUE(m.has_attachments);
    EXPECT_TRUE(m.has_unreferenced_parts);
    EXPECT_EQ(m.unreferenced_part_types, (std::vector<std::string>{"text/enriched", "application/pdf"}));
}

TEST(ParsedMessageModel, DisplayDifferences) {
    // Remote images with loading on: a simple body becomes a full document.
    const std::string remote = single("text/html", "<p>News</p><img src=\"https://img.example.test/a.png\">");
    EXPECT_EQ(parse(remote).body_kind, BodyKind::SimpleHtml);
    EXPECT_EQ(parse_for_display(remote, false).body_kind, BodyKind::SimpleHtml);
    const ParsedMessage loaded = parse_for_display(remote, true);
    EXPECT_EQ(loaded.body_kind, BodyKind::Html);
    ASSERT_TRUE(loaded.html_document);
    EXPECT_EQ(loaded.html_document->remote_images, 1u);
    EXPECT_FALSE(loaded.rich_text.has_value());

    // Inline cid images of a full document are embedded for display only.
    const std::string related = multipart(
        "related", {{"Content-Type: text/html", kFullHtml}, image_leaf("logo@x")});
    const ParsedMessage parsed = parse(related);
    ASSERT_TRUE(parsed.html_document);
    EXPECT_EQ(parsed.body_kind, BodyKind::Html);
    EXPECT_NE(parsed.html_document->html.find("cid:"), std::string::npos);
    ASSERT_EQ(parsed.attachments.size(), 1u);
    EXPECT_FALSE(parsed.attachments[0].attachment);  // shown inline
    EXPECT_FALSE(parsed.has_attachments);
    const ParsedMessage shown = parse_for_display(related, false);
    ASSERT_TRUE(shown.html_document);
    EXPECT_EQ(shown.html_document->html.find("cid:"), std::string::npos);
    EXPECT_NE(shown.html_document->html.find("data:image/png;base64,"), std::string::npos);

    // The quote of a plain body is found for display only.
    const std::string reply = single(
        "text/plain", "Thanks!\r\n\r\nOn Mon, 1 Jan 2024, Bob wrote:\r\n> earlier\r\n> text\r\n");
    EXPECT_FALSE(parse(reply).quote_span.has_value());
    const ParsedMessage quoted = parse_for_display(reply, false);
    ASSERT_TRUE(quoted.quote_span);
    EXPECT_EQ(quoted.quote_span->start, 7u);  // after "Thanks!"
    EXPECT_GT(quoted.quote_span->end, 0u);    // the attribution is the head

    // The document type follows the message's DOCTYPE.
    struct Mode {
        std::string doctype;
        Doctype expected;
    };
    const Mode modes[] = {
        {"", Doctype::None},
        {"<!DOCTYPE html>", Doctype::Html5},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
         Doctype::XhtmlTransitional},
    };
    for (const auto& mode : modes) {
        const auto d = parse_for_display(single("text/html", mode.doctype + "<p>x</p>"), false);
        ASSERT_TRUE(d.html_document);
        EXPECT_EQ(d.html_document->doctype, mode.expected) << mode.doctype;
    }
}

TEST(ParsedMessageModel, DisplayFormOverAParsedMessage) {
    int asked = 0;
    const auto ask = [&] {
        ++asked;
        return DisplayOptions{true, false};
    };
    const std::string plain = single("text/plain", "Just text");
    const auto pm = fm::mime::parse(plain);
    ASSERT_TRUE(pm);
    const ParsedMessage p = parse_for_display(*pm, read_headers(*pm), ask);
    EXPECT_EQ(asked, 0);  // no HTML: the caller is never asked
    EXPECT_EQ(p.text, "Just text");

    const std::string html = single("text/html", "<p>News</p><img src=\"https://img.example.test/a.png\">");
    const auto hm = fm::mime::parse(html);
    ASSERT_TRUE(hm);
    const ParsedMessage h = parse_for_display(*hm, read_headers(*hm), ask);
    EXPECT_EQ(asked, 1);
    const ParsedMessage direct = parse_for_display(html, true);
    EXPECT_EQ(h.body_kind, direct.body_kind);
    EXPECT_EQ(h.html_document, direct.html_document);
    EXPECT_EQ(h.text, direct.text);
    EXPECT_EQ(h.headers, direct.headers);
}

TEST(ParsedMessageModel, RefusedHtmlFallsBackToText) {
    std::string attrs = "<p";
    for (int i = 0; i < 1001; ++i) attrs += " a" + std::to_string(i) + "=1";
    attrs += ">Refused markup</p>";
    const ParsedMessage m = parse(single("text/html", attrs));
    EXPECT_EQ(m.body_kind, BodyKind::Plain);
    EXPECT_EQ(m.text, "Refused markup");
    ASSERT_TRUE(m.html_document);  // the paragraph HTML of the text
    EXPECT_EQ(m.html_document->html, "<p>Refused markup</p>");
    // Beside a text part the fallback text is discarded.
    const ParsedMessage alt = parse(multipart(
        "alternative", {{"Content-Type: text/plain", "Own text"}, {"Content-Type: text/html", attrs}}));
    EXPECT_EQ(alt.text, "Own text");
    EXPECT_EQ(alt.body_kind, BodyKind::Plain);
}

// ---- extraction ----

TEST(MessageExtraction, TextAndParts) {
    const std::string alternative = multipart(
        "alternative", {{"Content-Type: text/plain", "Plain words"}, {"Content-Type: text/html", kFullHtml}});
    const ExtractionResult a = extract_text(alternative);
    EXPECT_EQ(a.text, "Plain words");
    EXPECT_TRUE(a.parts.empty() && a.attachments.empty() && a.wanted.empty());
    // A blank plain alternative is still the text (the model would take the HTML's).
    const std::string blank = multipart(
        "alternative", {{"Content-Type: text/plain", " "}, {"Content-Type: text/html", kSimpleHtml}});
    EXPECT_EQ(extract_text(blank).text, " ");

    // An inline image named from the HTML: listed as an inline image only.
    const std::string related = multipart(
        "mixed", {{"Content-Type: text/plain", "See the logo"},
                  {"Content-Type: text/html", "<table><tr><td>x</td></tr></table><img src=\"cid:logo@x\">"},
                  image_leaf("logo@x"),
                  {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf",
                   "%PDF-1.4 body"}});
    const ExtractionResult r = extract_text(related);
    EXPECT_EQ(r.text, "See the logo");
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0], (ExtractedPart{"3", std::nullopt, "image/png", 33,
                                         std::make_pair(40u, 30u), true, true}));
    EXPECT_EQ(r.parts[1], (ExtractedPart{"4", "r.pdf", "application/pdf", 13, std::nullopt, false, false}));
    EXPECT_EQ(r.attachments, (std::vector<ExtractedAttachment>{{"4", "application/pdf", "r.pdf"}}));

    // HTML only: the rendered text; the checked form reports hidden text.
    const std::string hidden = single(
        "text/html", "<p>Visible</p><div style=\"display:none\">secret words</div>");
    const ExtractionResult plain = extract_text(hidden);
    EXPECT_EQ(plain.hidden_flags, 0);
    const ExtractionResult checked = extract_checked(hidden);
    EXPECT_EQ(checked.text, "Visible");
    EXPECT_NE(checked.hidden_flags & 2, 0);  // display_none

    // Unparsable: empty, with one absent answer per request.
    const ExtractionResult none = extract_with_parts("", {"1", "2", "9"});
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.wanted.size(), 3u);
    for (const auto& w : none.wanted) EXPECT_FALSE(w.has_value());
}

TEST(MessageExtraction, WantedPartsAndIndex) {
    const std::string raw = kHead +
                            "Content-Type: multipart/mixed; boundary=OUT\r\n\r\n"
                            "--OUT\r\nContent-Type: multipart/alternative; boundary=IN\r\n\r\n"
                            "--IN\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                            "--IN\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--IN--\r\n"
                            "--OUT\r\nContent-Type: application/octet-stream\r\n\r\nBYTES\r\n--OUT--\r\n";
    const ExtractionResult r = extract_with_parts(raw, {"2", "2", "7", "1", "1.2"});
    ASSERT_EQ(r.wanted.size(), 5u);
    EXPECT_EQ(r.wanted[0], "BYTES");
    EXPECT_FALSE(r.wanted[1].has_value());  // only the first equal request is answered
    EXPECT_FALSE(r.wanted[2].has_value());  // no such leaf
    EXPECT_FALSE(r.wanted[3].has_value());  // a container
    EXPECT_EQ(r.wanted[4], "<p>html</p>");
    EXPECT_EQ(parts_by_ids(raw, {"2", "2", "7"}),
              (std::vector<std::optional<std::string>>{"BYTES", "BYTES", std::nullopt}));
    const auto m = fm::mime::parse(raw);
    ASSERT_TRUE(m);
    const PartIndex index = part_index(*m);
    EXPECT_EQ(index.size(), 3u);
    EXPECT_TRUE(index.contains("1.1") && index.contains("1.2") && index.contains("2"));
    EXPECT_FALSE(index.contains("1"));
}

TEST(MessageExtraction, DisplayableImage) {
    struct Row {
        std::string type;
        std::string bytes;
        bool displayable;
    };
    const Row rows[] = {
        {"png", png(1, 1), true},             // no "/": sniffed
        {"image/svg+xml", "<svg/>", true},    // a plain subtype is enough
        {"IMAGE/Png", "", true},
        {"image/x y", "nothing", false},      // a space: sniffed, nothing found
        {"application/octet-stream", png(1, 1), true},
        {"application/octet-stream", "GIF8", true},
        {"text/plain", "hello", false},
        {"", "", false},
    };
    for (const auto& r : rows) EXPECT_EQ(is_displayable_image(r.type, r.bytes), r.displayable) << r.type;
}

TEST(MessageExtraction, LinksAndArchives) {
    const std::string name = "inner.txt";
    const std::string zip = std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0", 26) +
                            std::string(1, static_cast<char>(name.size())) + std::string(3, '\0') + name + "x";
    const std::string raw = multipart(
        "mixed", {{"Content-Type: text/plain", "Go to https://example.test/a"},
                  {"Content-Type: application/zip; name=files.zip\r\nContent-Transfer-Encoding: base64",
                   compose::base64_encode(zip)},
                  {"Content-Type: application/pdf; name=r.pdf", "%PDF"}});
    const ParsedMessage m = parse(raw);
    const auto [links, entries] = links_and_archives(m, raw);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, "https://example.test/a");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].filename, "files.zip");
    ASSERT_TRUE(entries[0].listing);
    EXPECT_EQ(entries[0].listing->names, std::vector<std::string>{name});
    EXPECT_EQ(entries[1].content_type, "application/pdf");
    EXPECT_FALSE(entries[1].listing.has_value());
}

}  // namespace
}  // namespace fm::mime::message

namespace fm::mime::message {
namespace {

// Hostile shapes: many attachments, a huge HTML part and hostile markup
// inside real MIME.
// 10,000 parts in one multipart (the splitter's most): a text and 9,999 files.
TEST(ParsedMessageHostile, TenThousandAttachments) {
    std::string raw = kHead + "Content-Type: multipart/mixed; boundary=ZZ\r\n\r\n"
                              "--ZZ\r\nContent-Type: text/plain\r\n\r\nMany files.\r\n";
    for (int i = 0; i < 9999; ++i)
        raw += "--ZZ\r\nContent-Type: application/octet-stream; name=f" + std::to_string(i) +
               ".bin\r\nContent-ID: <c" + std::to_string(i) + "@x>\r\n\r\nx\r\n";
    raw += "--ZZ--\r\n";
    const ParsedMessage m = parse(raw);
    EXPECT_EQ(m.text, "Many files.");
    ASSERT_EQ(m.attachments.size(), 9999u);
    EXPECT_EQ(m.attachments.back().part_id, "10000");
    const ExtractionResult e = extract_with_parts(raw, {"10000", "2"});
    EXPECT_EQ(e.parts.size(), 9999u);
    EXPECT_EQ(e.wanted, (std::vector<std::optional<std::string>>{"x", "x"}));
    EXPECT_EQ(links_and_archives(m, raw).second.size(), 9999u);
}

TEST(ParsedMessageHostile, LargeHtmlPart) {
    std::string html;
    html.reserve(50u << 20);
    while (html.size() < (50u << 20)) html += "<div><p>Paragraph <b>bold</b> <a href=\"https://x.test/\">l</a></p></div>\n";
    const std::string raw = single("text/html; charset=utf-8", html);
    const ParsedMessage m = parse(raw);
    EXPECT_TRUE(m.html_document.has_value());
    ASSERT_TRUE(m.text.has_value());
    EXPECT_GT(m.text->size(), 1000u);
    EXPECT_FALSE(m.preview.empty());
}

TEST(ParsedMessageHostile, HostileHtmlInsideMime) {
    // Script, handlers and javascript: links in Base64 and quoted-printable
    // HTML parts with an odd charset never reach the document.
    const std::string html = "<p onclick=\"x()\">Hi</p><script>alert(1)</script>"
                             "<a href=\"javascript:evil()\">click</a><iframe src=\"https://e.test/\"></iframe>";
    for (const std::string& cte : {std::string("base64"), std::string("quoted-printable")}) {
        const std::string body = cte == "base64" ? compose::base64_encode(html) : html;
        const std::string raw = kHead + "Content-Type: text/html; charset=x-unknown-charset\r\n"
                                        "Content-Transfer-Encoding: " + cte + "\r\n\r\n" + body;
        for (const bool display : {false, true}) {
            const ParsedMessage m = display ? parse_for_display(raw, true) : parse(raw);
            ASSERT_TRUE(m.html_document) << cte;
            const std::string& doc = m.html_document->html;
            EXPECT_EQ(doc.find("script"), std::string::npos) << cte;
            EXPECT_EQ(doc.find("onclick"), std::string::npos) << cte;
            EXPECT_EQ(doc.find("javascript:"), std::string::npos) << cte;
            EXPECT_EQ(doc.find("iframe"), std::string::npos) << cte;
            EXPECT_NE(m.text->find("Hi"), std::string::npos) << cte;
        }
    }
}

}  // namespace
}  // namespace fm::mime::message

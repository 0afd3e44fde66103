#include "mime/compose.h"

#include <gtest/gtest.h>

#include "mime/parser.h"

namespace fm::mime::compose {
namespace {

TEST(ExtractionKind, Table) {
    using K = ExtractionKind;
    struct Case {
        std::string_view media;
        std::optional<std::string_view> filename;
        std::string_view data;
        K kind;
    };
    const Case cases[] = {
        {"application/octet-stream", std::nullopt, "%PDF-1.7", K::Pdf},
        {"application/octet-stream", "REPORT.PDF", "xx", K::Pdf},
        {"IMAGE/JPEG", std::nullopt, "", K::Image},
        {"image/webp", "a.webp", "RIFF", K::Other},
        {"text/plain", "name.", "x", K::Other},
        {"text/plain", "name", "x", K::Other},
        {"image/png", std::nullopt, "%PDF-", K::Pdf},
        {"application/x-pdf", std::nullopt, "", K::Pdf},
        {"application/octet-stream", std::nullopt, "GIF89a..", K::Image},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extraction_kind(c.media, c.filename, c.data), c.kind) << c.media;
}

TEST(WriteHeader, Folding) {
    std::string out;
    write_header(out, "Subject", {});
    EXPECT_EQ(out, "Subject:\r\n");
    out.clear();
    std::vector<std::string> words(20, "word");
    write_header(out, "To", words);
    EXPECT_EQ(out.substr(0, 78),
              "To: word word word word word word word word word word word word word word word");
    EXPECT_EQ(out.substr(78, 3), "\r\n ");
    out.clear();
    write_header(out, "X", {std::string(100, 'a')});
    EXPECT_EQ(out, "X: " + std::string(100, 'a') + "\r\n");
    // A continuation line holding one 3-character word (column 4, not above
    // the length of "Subject:") takes the next word however long it is.
    out.clear();
    write_header(out, "Subject", {std::string(70, 'a'), "abc", std::string(90, 'b')});
    EXPECT_EQ(out,
              "Subject: " + std::string(70, 'a') + "\r\n abc " + std::string(90, 'b') + "\r\n");
}

TEST(TextPart, QuotedPrintable) {
    struct Case {
        std::string_view text, body;
    };
    const Case cases[] = {
        {"", "\r\n"},
        {"From here\nnext", "=46rom here\r\nnext\r\n"},
        {".\n", "=2E\r\n"},
        {"ends in space \r\n", "ends in space=20\r\n"},
        {" ", "=20\r\n"},
        {"a=b\tc", "a=3Db\tc\r\n"},
        {"caf\xC3\xA9\r", "caf=C3=A9\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_part("plain", c.text).body, c.body) << c.text;
    EXPECT_EQ(text_part("html", "x").headers,
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
              "quoted-printable\r\n");
    const std::string long_body = text_part("plain", std::string(200, 'a')).body;
    std::size_t start = 0, lines = 0;
    while (start < long_body.size()) {
        const std::size_t end = long_body.find("\r\n", start);
        const std::string line = long_body.substr(start, end - start);
        EXPECT_LE(line.size(), 76u);
        const bool last = end + 2 == long_body.size();
        EXPECT_EQ(line.back() == '=', !last) << line;
        start = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 3u);
    // What we write, our parser reads back.
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e =\n.\nFrom x \n" +
        std::string(300, 'z');
    const MimePart p = text_part("plain", text);
    std::string raw;
    write_part(raw, p);
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    std::string expected;
    for (char c : text + "\n") c == '\n' ? expected += "\r\n" : expected += c;
    EXPECT_EQ(m->decoded_text(m->parts()[0]), expected);
}

TEST(AttachmentPart, FileNames) {
    auto headers = [](std::string name, std::string type = "application/pdf") {
        return attachment_part({std::move(name), std::move(type), "", std::nullopt}, false).headers;
    };
    EXPECT_EQ(headers(std::string(50, 'a') + ".x").find("filename=\"" + std::string(50, 'a')) !=
                  std::string::npos,
              true);
    const std::string sixty = headers(std::string(60, 'b'));
    EXPECT_NE(sixty.find("filename*0*=utf-8''" + std::string(48, 'b') + ";"), std::string::npos);
    EXPECT_NE(sixty.find("filename*1*=" + std::string(12, 'b')), std::string::npos);
    EXPECT_NE(headers("r\xC3\xA9.pdf").find("filename*=utf-8''r%C3%A9.pdf\r\n"), std::string::npos);
    const std::string long_ascii = headers(std::string(150, 'c'));
    EXPECT_NE(long_ascii.find("name=\"" + std::string(150, 'c') + "\""), std::string::npos);
    EXPECT_NE(long_ascii.find("filename*0*="), std::string::npos);
    EXPECT_EQ(headers("", "Image/PNG "),
              "Content-Type: image/png\r\nContent-Disposition: attachment\r\n"
              "Content-Transfer-Encoding: base64\r\n");
    for (const std::string bad : {"png", "/png", "image/", "image/png; x=1"})
        EXPECT_EQ(headers("", bad).substr(0, 40), "Content-Type: application/octet-stream\r\n")
            << bad;
}

TEST(AttachmentPart, ContentIdAndBody) {
    const OutgoingAttachment a{"i.png", "image/png", std::string(57, 'x'), "<cid@x>"};
    const MimePart inline_part = attachment_part(a, true);
    EXPECT_NE(inline_part.headers.find("Content-ID: <cid@x>\r\n"), std::string::npos);
    EXPECT_NE(inline_part.headers.find("Content-Disposition: inline; filename=\"i.png\"\r\n"),
              std::string::npos);
    EXPECT_EQ(inline_part.body.size(), 78u);
    EXPECT_EQ(attachment_part(a, false).headers.find("Content-ID"), std::string::npos);
    EXPECT_EQ(attachment_part({"e", "text/plain", "", std::nullopt}, false).body, "");
}

TEST(Multipart, BoundariesAndLayout) {
    BoundarySource source{42, 0};
    const MimePart a = multipart("mixed", source, {text_part("plain", "x")});
    const MimePart b = multipart("alternative", source, {});
    const auto boundary_of = [](const MimePart& p) {
        const std::size_t q = p.headers.find('"');
        return p.headers.substr(q + 1, p.headers.find('"', q + 1) - q - 1);
    };
    const std::string b1 = boundary_of(a);
    EXPECT_EQ(b1.size(), 4u + 16u + 1u);
    EXPECT_EQ(b1.substr(0, 4), "=_fm");
    EXPECT_EQ(b1.back(), '1');
    EXPECT_EQ(boundary_of(b).back(), '2');
    BoundarySource again{42, 0};
    EXPECT_EQ(boundary_of(multipart("mixed", again, {})), b1);
    EXPECT_EQ(a.body, "--" + b1 + "\r\n" + text_part("plain", "x").headers + "\r\nx\r\n\r\n--" +
                          b1 + "--\r\n");
    std::string raw;
    write_part(raw, a);
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->parts().size(), 2u);
    EXPECT_EQ(m->decoded_text(m->parts()[1]), "x\r\n");
}

TEST(MessageIds, Cleaning) {
    EXPECT_EQ(clean_message_id("  <<a b\x01\xC3\xA9@x>> "), "ab@x");
    EXPECT_EQ(first_message_id({"<<abc>>"}), "<abc>");
    EXPECT_EQ(first_message_id({std::string(901, 'a'), "  ", "ok@x"}), "<ok@x>");
    EXPECT_EQ(first_message_id({std::string(900, 'a')}), "<" + std::string(900, 'a') + ">");
    EXPECT_EQ(first_message_id({}), std::nullopt);
}

TEST(Addresses, Normalisation) {
    struct Case {
        std::string_view in;
        std::optional<std::string> out;
    };
    const std::string local64(64, 'l');
    const std::string domain253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                  std::string(63, 'c') + "." + std::string(61, 'd');
    const Case cases[] = {
        {"  John.Doe@Example.COM.. ", "John.Doe@example.com"},
        {"a..b@x.org", std::nullopt},
        {".a@x.org", std::nullopt},
        {"a.@x.org", std::nullopt},
        {"a@b@x.org", std::nullopt},
        {"noatsign", std::nullopt},
        {"J\xC3\xB6rg@b\xC3\xBC"
         "cher.example",
         "J\xC3\xB6rg@xn--bcher-kva.example"},
        {"a\xE2\x80\x8B"
         "b@x.org",
         std::nullopt},
        {"a\xE2\x80\x8F"
         "b@x.org",
         std::nullopt},
        {"a\xE2\x80\x8D"
         "b@x.org",
         "a\xE2\x80\x8D"
         "b@x.org"},
        {"a@under_score.org", std::nullopt},
        {"a@-lead.org", std::nullopt},
        {"a@trail-.org", std::nullopt},
        {"a@192.168.0.1", std::nullopt},
        {"a@[192.168.0.1]", "a@[192.168.0.1]"},
        {"a@[IPv6:2001:DB8::1]", "a@[ipv6:2001:db8::1]"},
        {"a@[]", std::nullopt},
        {"a b@x.org", std::nullopt},
        {"a\"b@x.org", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_address(c.in), c.out) << c.in;
    EXPECT_TRUE(normalize_address(local64 + "@x.org"));
    EXPECT_FALSE(normalize_address(local64 + "l@x.org"));
    EXPECT_EQ(domain253.size(), 253u);
    EXPECT_TRUE(normalize_address("a@" + domain253 + "."));
    EXPECT_FALSE(normalize_address("a@" + domain253 + "d"));

    const CoreError e = address_rejected(" bad ");
    EXPECT_EQ(e.code(), ErrorCode::InvalidAddress);
    EXPECT_EQ(e.message(), "address rejected");
    ASSERT_TRUE(e.param("address"));
    EXPECT_EQ(std::get<std::string>(*e.param("address")), " bad ");
}

TEST(Addresses, HeaderWords) {
    using W = std::vector<std::string>;
    EXPECT_EQ(address_words({"", "a@x"}, false), W{"a@x"});
    EXPECT_EQ(address_words({"Jane Doe", "a@x"}, true), (W{"Jane", "Doe", "<a@x>,"}));
    EXPECT_EQ(address_words({"Doe, Jane", "a@x"}, false), (W{"\"Doe, Jane\"", "<a@x>"}));
    EXPECT_EQ(address_words({"J. Doe", "a@x"}, false), (W{"\"J. Doe\"", "<a@x>"}));
    EXPECT_EQ(address_words({"Two  Spaces", "a@x"}, false), (W{"\"Two  Spaces\"", "<a@x>"}));
    EXPECT_EQ(address_words({"J\xC3\xB6rg", "a@x"}, false), (W{"=?utf-8?B?SsO2cmc=?=", "<a@x>"}));
    const auto many = address_words({std::string(100 * 2, 'x')
                                         .replace(0, 200,
                                                  [] {
                                                      std::string s;
                                                      for (int i = 0; i < 100; ++i) s += "\xC3\xB6";
                                                      return s;
                                                  }()),
                                     "a@x"},
                                    false);
    EXPECT_GT(many.size(), 3u);
    for (std::size_t i = 0; i + 1 < many.size(); ++i) EXPECT_LE(many[i].size(), 68u);
    EXPECT_EQ(address_list_words({{"", "a@x"}, {"B", "b@x"}}), (W{"a@x,", "B", "<b@x>"}));
    EXPECT_EQ(quoted_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(message_id_domain("x@Example.ORG. "), "example.org");
    EXPECT_EQ(message_id_domain("x@"), "localhost");
    EXPECT_EQ(message_id_domain("none"), "localhost");
}

TEST(TextToHtmlParagraphs, GroupsLinesAndQuoteLevels) {
    struct Case {
        std::string_view text, html;
    };
    constexpr Case cases[] = {
        {"", ""},
        {"a\nb\n\nc", "<p>a<br>b</p><p>c</p>"},
        {"a\n> q\nb", "<p>a</p><blockquote type=\"cite\"><p>q</p></blockquote><p>b</p>"},
        {"a\n> q", "<p>a</p><blockquote type=\"cite\"><p>q</p></blockquote>"},
        {"> a\n> \n> b", "<blockquote type=\"cite\"><p>a</p><p>b</p></blockquote>"},
        {"a\r\nb\r\r\n\r\nc\r", "<p>a<br>b</p><p>c</p>"},
        {"> > x\n>>y", "<blockquote type=\"cite\"><blockquote type=\"cite\"><p>x<br>y</p></blockquote></blockquote>"},
        {"<a href=\"x\"> & 'b'", "<p>&lt;a href=&quot;x&quot;&gt; &amp; 'b'</p>"},
        {"\"\u0301", "<p>&quot;\u0301</p>"},  // a combining mark does not shield the quote
        {"  indented\n\t\nnext", "<p>  indented</p><p>next</p>"},
        {"a\n", "<p>a</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_to_html_paragraphs(c.text), c.html) << c.text;
    std::string out;
    std::vector<std::string_view> none;
    write_paragraph(out, none);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace fm::mime::compose

#include "mime/message.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mime/compose.h"
#include "mime/tests/hash_flood.h"
#include "mime/tests/mime_fixture.h"

namespace fm::mime::message {
namespace {

using testing::crlf;

MessageHeaders headers_of(const std::string& raw) {
    const auto m = parse(raw);
    EXPECT_TRUE(m);
    return m ? read_headers(*m) : MessageHeaders{};
}

TEST(ReadHeaders, FirstRawFieldLastParsedField) {
    const std::string raw = crlf({
        "Message-ID: first@example.com",
        "Message-ID: <second@example.com>",
        "From: First <first@example.com>",
        "From: \"Last\" <last@example.com>",
        "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus\r\n  Berlin",
        "Date: Thu, 17 Dec 2026 21:30:00 +0100",
        "References: <r1@x> <r2@x>\r\n <r1@x>",
        "In-Reply-To: r2@x",
        "List-Id: Announcements <ANN.Lists.Example.ORG>",
        "List-Unsubscribe: <mailto:leave@example.org>, <https://example.org/u?a=1>",
        "List-Unsubscribe-Post: List-Unsubscribe=One-Click",
        "Authentication-Results: mx.example.org;\r\n dkim=pass",
        "Authentication-Results: second",
        "X-Original-To: me@example.org",
        "Delivered-To: <ME@Example.org>",
        "Delivered-To: other @example.org",
        "Delivered-To: no-at-sign",
        "Delivered-To: Second@example.org",
        "",
        "body",
    });
    const MessageHeaders h = headers_of(raw);
    EXPECT_EQ(h.message_id, "first@example.com");
    ASSERT_EQ(h.from.size(), 1u);
    EXPECT_EQ(h.from[0], (MessageAddress{"Last", "last@example.com"}));
    EXPECT_EQ(h.subject, "Grüße aus Berlin");
    EXPECT_EQ(h.date, 1797539400);
    EXPECT_EQ(h.references, (std::vector<std::string>{"r1@x", "r2@x"}));
    EXPECT_EQ(h.in_reply_to, (std::vector<std::string>{"r2@x"}));
    EXPECT_EQ(h.list_id, "ann.lists.example.org");
    EXPECT_EQ(h.list_unsubscribe,
              (std::vector<std::string>{"mailto:leave@example.org", "https://example.org/u?a=1"}));
    EXPECT_EQ(h.list_unsubscribe_post, "List-Unsubscribe=One-Click");
    EXPECT_EQ(h.authentication_results,
              (std::vector<std::string>{"mx.example.org; dkim=pass", "second"}));
    EXPECT_EQ(h.delivered_to, (std::vector<std::string>{"me@example.org", "Second@example.org"}));
}

TEST(ReadHeaders, MissingAndMalformedValues) {
    const MessageHeaders h = headers_of(crlf({
        "Subject:    ",
        "Date: Thu, 17 Foo 2026 21:30:00 +0100",
        "To: \"Name Only\", \"\" <>, (comment only)",
        "Cc: group: ;",
        "",
    }));
    EXPECT_FALSE(h.subject);
    EXPECT_FALSE(h.date);
    EXPECT_FALSE(h.message_id);
    EXPECT_EQ(h.to, (std::vector<MessageAddress>{{"Name Only", ""}, {"comment only", ""}}));
    EXPECT_TRUE(h.cc.empty());
}

// Delivery addresses lose leading "<" and trailing ">" only: a stray ">" in
// front or "<" behind is part of what was written.
TEST(ReadHeaders, DeliveredToStripsOnlyOuterBrackets) {
    const MessageHeaders h = headers_of(crlf({
        "X-Original-To: <<a@example.org>>",
        "Delivered-To: >b@example.org",
        "Delivered-To: c@example.org<",
        "Delivered-To: <A@EXAMPLE.ORG>",
        "",
    }));
    EXPECT_EQ(h.delivered_to,
              (std::vector<std::string>{"a@example.org", ">b@example.org", "c@example.org<"}));
}

TEST(ListId, Normalisation) {
    EXPECT_EQ(normalize_list_id("Desc <A.B>"), "a.b");
    EXPECT_EQ(normalize_list_id(" x> <Y "), "x> <y");
    EXPECT_EQ(normalize_list_id("<>"), std::nullopt);
    EXPECT_EQ(normalize_list_id("   "), std::nullopt);
}

TEST(Unfold, JoinsWithSingleSpaces) {
    EXPECT_EQ(unfold_header_value(" a\r\n \t b\r\n\r\n   \r\n c "), "a b c");
    EXPECT_EQ(unfold_header_value(""), "");
}

TEST(NextAddress, CleansNames) {
    const std::vector<Mailbox> entries = {
        {std::string("  \"\"Quoted\"\"  "), std::string(" a@x ")},
        {std::string("\"\""), std::string("b@x")},
        {std::string("=?UTF-8?Q?_J=C3=B6rg_?="), std::nullopt},
        {std::string("=?x-unknown?Q?abc?="), std::string("c@x")},
        {std::nullopt, std::string("  ")},
    };
    EXPECT_EQ(convert_addresses(entries),
              (std::vector<MessageAddress>{{"Quoted", "a@x"},
                                           {std::nullopt, "b@x"},
                                           {"Jörg", ""},
                                           {"=?x-unknown?Q?abc?=", "c@x"}}));
    EXPECT_TRUE(convert_addresses(std::nullopt).empty());
}

TEST(VisibleText, WhiteSpaceOnly) {
    EXPECT_FALSE(has_visible_text(""));
    EXPECT_FALSE(has_visible_text(" \t\n\xC2\xA0\xE3\x80\x80"));
    EXPECT_TRUE(has_visible_text(" x "));
}

const std::string kMixed = crlf({
    "Content-Type: multipart/mixed; boundary=outer",
    "",
    "--outer",
    "Content-Type: multipart/alternative; boundary=inner",
    "",
    "--inner",
    "Content-Type: text/plain",
    "",
    "plain",
    "--inner",
    "Content-Type: text/html",
    "",
    "<p>html</p>",
    "--inner--",
    "--outer",
    "Content-Type: Application/PDF; name=\"report.pdf\"",
    "Content-Transfer-Encoding: base64",
    "",
    "JVBERi0xLjQK",
    "--outer",
    "Content-Type: message/rfc822",
    "",
    "Subject: inner",
    "Content-Type: multipart/mixed; boundary=x",
    "",
    "--x",
    "",
    "inner text",
    "--x--",
    "--outer",
    "Content-Type: image/PNG",
    "Content-ID: <Logo@Example>",
    "Content-Disposition: inline",
    "Content-Transfer-Encoding: base64",
    "",
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
    "--outer",
    "Content-Type: application/octet-stream",
    "",
    "",
    "--outer",
    "Content-Type: text/enriched",
    "",
    "<bold>x</bold>",
    "--outer--",
});

TEST(PartIds, DepthFirstWithNestedMessagesAsLeaves) {
    const auto m = parse(kMixed);
    ASSERT_TRUE(m);
    std::vector<std::string> ids;
    for (const auto& p : part_ids(*m)) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1.1", "1.2", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(part_ids(*parse("Subject: x\r\n\r\nbody")).front().id, "1");
    EXPECT_TRUE(part_ids(*parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n")).empty());
}

TEST(AttachmentRecords, InlineRulesAndSizes) {
    const auto m = parse(kMixed);
    ASSERT_TRUE(m);
    std::vector<std::uint8_t> used(m->parts().size(), 0);
    for (auto i : m->text_body()) used[i] = 1;
    for (auto i : m->html_body()) used[i] = 1;
    const KeySet cid_refs = {"logo@example"};
    const auto records = attachment_records(*m, used, cid_refs, {}, true);
    std::vector<std::string> summary;
    for (const auto& r : records)
        summary.push_back(r.info.part_id + " " + r.info.mime_type + " " +
                          r.info.filename.value_or("-") + " " + r.info.content_id.value_or("-") +
                          " " + std::to_string(r.info.size) + (r.info.attachment ? " A" : " I"));
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "2 application/pdf report.pdf - 9 A",
                           "3 message/rfc822 - - 85 A",
                           "4 image/png - Logo@Example 70 I",
                           "6 text/enriched - - 14 A",
                       }));
    // Without the full-HTML flag the same reference only counts through the
    // other set; there no file name makes it inline.
    const auto simple = attachment_records(*m, used, {}, cid_refs, false);
    EXPECT_FALSE(simple[2].info.attachment);
    const auto none = attachment_records(*m, used, {}, {}, false);
    EXPECT_TRUE(none[2].info.attachment);

    const auto [types, any] = attachment_types(*m, records, {"logo@example"});
    EXPECT_TRUE(any);
    EXPECT_EQ(types,
              (std::vector<std::string>{"application/pdf", "message/rfc822", "text/enriched"}));
}

TEST(AttachmentRecords, FileNameExtensionsForOtherReferences) {
    struct Case {
        std::string_view disposition;
        bool attachment;
    };
    const Case cases[] = {
        {"inline; filename=\"photo.JPG\"", false},
        {"inline; filename=\"photo.jpg. . \"", false},
        {"inline; filename=\"drawing.svg\"", true},
        {"inline; filename=\".png\"", true},
        {"attachment", true},
    };
    for (const auto& c : cases) {
        const std::string raw =
            crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "t", "--b",
                  "Content-Type: image/jpeg", "Content-ID: <p1>",
                  "Content-Disposition: " + std::string(c.disposition), "", "x", "--b--"});
        const auto m = parse(raw);
        ASSERT_TRUE(m);
        std::vector<std::uint8_t> used(m->parts().size(), 0);
        const auto records = attachment_records(*m, used, {}, {"p1"}, false);
        ASSERT_EQ(records.size(), 2u) << c.disposition;
        EXPECT_EQ(records[1].info.attachment, c.attachment) << c.disposition;
    }
}

// A record keeps its content id as written inside the brackets, blanks
// included, so it is not an inline image of a reference without them; the
// lookup for embedding trims them.
TEST(AttachmentRecords, ContentIdKeepsBlanksInsideBrackets) {
    const std::string raw =
        crlf({"Content-Type: multipart/related; boundary=b", "", "--b", "Content-Type: text/html",
              "", "<img>", "--b", "Content-Type: image/gif", "Content-ID: < Pic@x >", "", "GIF89a",
              "--b--"});
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    std::vector<std::uint8_t> used(m->parts().size(), 0);
    for (auto i : m->html_body()) used[i] = 1;
    const auto records = attachment_records(*m, used, {"pic@x"}, {}, true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].info.content_id, " Pic@x ");
    EXPECT_TRUE(records[0].info.attachment);
    std::string doc = "<img src=\"cid:pic@x\">";
    embed_inline_images(*m, doc, {{10, 19, "pic@x"}});
    EXPECT_EQ(doc, "<img src=\"data:image/gif;base64,R0lGODlh\">");
}

TEST(EmbedInlineImages, ReplacesWithinBudget) {
    const std::string big(10 * 1024 * 1024, '\0');
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + big;
    const std::string b64 = compose::base64_encode(png);
    std::string raw =
        crlf({"Content-Type: multipart/related; boundary=b", "", "--b", "Content-Type: text/html",
              "", "<img>", "--b", "Content-Type: image/png", "Content-ID: <One@x>",
              "Content-Transfer-Encoding: base64", "", b64, "--b", "Content-Type: image/png",
              "Content-ID: <two@x>", "Content-Transfer-Encoding: base64", "", b64, "--b--"});
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    const std::string original =
        "<img src=\"cid:one@x\"><img src=\"cid:two@x\"><img src=\"cid:none\">";
    std::string doc = original;
    std::vector<ResourceReference> refs = {
        {10, 18, "one%40x"}, {30, 38, "two@x"}, {50, 58, "none"}};
    embed_inline_images(*m, doc, refs);
    EXPECT_EQ(doc.substr(0, 32), "<img src=\"data:image/png;base64,");
    EXPECT_NE(doc.find("\"><img src=\"cid:two@x\"><img src=\"cid:none\">"), std::string::npos);

    std::string untouched = original;
    embed_inline_images(*m, untouched, {{50, 58, "none"}});
    EXPECT_EQ(untouched, original);
}

TEST(PartById, FullParseLookup) {
    EXPECT_EQ(part_by_id(kMixed, "2"), "%PDF-1.4\n");
    EXPECT_EQ(part_by_id(kMixed, "1.1"), "plain");
    EXPECT_EQ(part_by_id(kMixed, "1"), std::nullopt);
    EXPECT_EQ(part_by_id(kMixed, "9"), std::nullopt);
    EXPECT_EQ(part_by_id("", "1"), std::nullopt);
}

// Content-IDs are outside input and key the maps that resolve cid:
// references: identifiers chosen to collide under an unkeyed hash must not
// make building or probing them quadratic. Compared with as many parts whose
// identifiers do not collide (the chosen bytes reversed).
TEST(EmbedInlineImages, CollidingContentIdsStayLinear) {
    constexpr std::size_t kCount = 10000;
    // The first half name parts, the second half are references that name
    // none of them but land in the same bucket.
    const auto ids = testing::strings_colliding_under_std_hash("", "@x", 2 * kCount, [](char c) {
        return c > ' ' && c <= '~' && std::string_view("<>()\"\\%").find(c) == std::string_view::npos;
    });
    if (!testing::all_hash_alike(ids))
        GTEST_SKIP() << "this standard library hashes strings differently";
    const auto chosen = [&](std::size_t i, bool reversed) {
        return reversed ? std::string(ids[i].rbegin() + 2, ids[i].rend()) + "@x" : ids[i];
    };
    const auto time = [&](bool reversed) {
        std::string raw = "Content-Type: multipart/related; boundary=b\r\n\r\n";
        for (std::size_t i = 0; i < kCount; ++i)
            raw += "--b\r\nContent-Type: image/gif\r\nContent-ID: <" + chosen(i, reversed) +
                   ">\r\n\r\nGIF89a\r\n";
        raw += "--b--\r\n";
        const auto m = parse(raw);
        EXPECT_TRUE(m);
        if (!m) return std::chrono::steady_clock::duration{};
        EXPECT_EQ(m->parts().size(), kCount + 1);
        std::string doc;
        std::vector<ResourceReference> refs;
        for (std::size_t i = kCount; i < 2 * kCount; ++i) {
            const std::string text = chosen(i, reversed);
            refs.push_back({doc.size(), doc.size() + text.size(), text});
            doc += text;
        }
        const std::string original = doc;
        const auto start = std::chrono::steady_clock::now();
        embed_inline_images(*m, doc, refs);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(doc, original);
        return elapsed;
    };
    const auto plain_time = time(true);
    const auto colliding_time = time(false);
    EXPECT_LT(colliding_time, 10 * plain_time + std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace fm::mime::message

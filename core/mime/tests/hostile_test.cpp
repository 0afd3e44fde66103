// Hostile and broken input: every case must finish in time linear in its
// size, keep its records within the named limits and never crash.
#include <gtest/gtest.h>

#include "mime/extract.h"
#include "mime/message.h"

namespace fm::mime {
namespace {

TEST(Hostile, HundredThousandNestedMultiparts) {
    constexpr int kLevels = 100000;
    std::string raw;
    raw.reserve(kLevels * 64);
    for (int i = 0; i < kLevels; ++i)
        raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
               std::to_string(i) + "\r\n";
    raw += "\r\nleaf\r\n";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    EXPECT_LE(m->parts().size(), kMaxMultipartDepth + 2);
    const auto ids = message::part_ids(*m);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].id.size(), 2 * kMaxMultipartDepth - 1);
    const auto h = message::read_headers(*m);
    EXPECT_FALSE(h.subject);
    // The quick walk refuses paths deeper than the parser goes.
    std::string deep = "1";
    for (int i = 0; i < 1000; ++i) deep += ".1";
    extract::SplitMemo memo;
    EXPECT_EQ(extract::find_part(raw, deep, memo), std::nullopt);
    EXPECT_EQ(extract::find_part(raw, ids[0].id, memo), std::nullopt);  // a container at the limit
}

TEST(Hostile, SameBoundaryNestedEverywhere) {
    std::string raw;
    for (int i = 0; i < 50000; ++i)
        raw += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    EXPECT_LE(m->parts().size(), kMaxParts);
}

TEST(Hostile, FiftyMegabyteHeaders) {
    constexpr std::size_t kSize = 50 * 1024 * 1024;
    std::string raw = "Subject: =?UTF-8?Q?";
    raw.append(kSize, 'a');
    raw += "?=\r\nTo: ";
    for (std::size_t i = 0; i < kSize / 4; ++i) raw += "a@b,";
    raw += "\r\nReferences: ";
    for (std::size_t i = 0; i < kSize / 16; ++i) raw += "<x@y>\r\n ";
    raw += "\r\n\r\nbody";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    const auto h = message::read_headers(*m);
    ASSERT_TRUE(h.subject);
    EXPECT_EQ(h.subject->size(), kSize + 12);  // too long to be a word: kept literally
    EXPECT_EQ(h.to.size(), kMaxAddressesPerField);
    EXPECT_EQ(h.references, std::vector<std::string>{"x@y"});
}

TEST(Hostile, HundredsOfThousandsOfDistinctReferences) {
    constexpr int kIds = 300000;
    std::string raw = "References:";
    for (int i = 0; i < kIds; ++i) raw += " <" + std::to_string(i) + "@x>";
    raw += "\r\nIn-Reply-To:";
    for (int i = 0; i < kIds; ++i) raw += " " + std::to_string(i) + "@y,";
    raw += "\r\n\r\nbody";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    const auto h = message::read_headers(*m);
    ASSERT_EQ(h.references.size(), static_cast<std::size_t>(kIds));
    EXPECT_EQ(h.references.back(), std::to_string(kIds - 1) + "@x");
    EXPECT_EQ(h.in_reply_to.size(), static_cast<std::size_t>(kIds));
}

// Nested messages share the part limit of the message that holds them: 200
// attached messages of 10,000 empty parts each are 8 MB of source but would
// be two million part records.
TEST(Hostile, NestedMessagesShareThePartLimit) {
    std::string inner = "Content-Type: multipart/mixed; boundary=a\n\n";
    for (int i = 0; i < 10001; ++i) inner += "--a\n";
    std::string raw = "Content-Type: multipart/mixed; boundary=B\n\n";
    for (int i = 0; i < 200; ++i) raw += "--B\nContent-Type: message/rfc822\n\n" + inner;
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    std::size_t total = 0;
    std::vector<const Message*> pending = {&*m};
    while (!pending.empty()) {
        const Message* cur = pending.back();
        pending.pop_back();
        total += cur->parts().size();
        for (const auto& p : cur->parts())
            if (p.nested) pending.push_back(p.nested.get());
    }
    EXPECT_LE(total, kMaxParts);
    // The first attached messages are still read whole.
    ASSERT_GT(m->parts().size(), 1u);
    ASSERT_TRUE(m->parts()[1].nested);
    EXPECT_EQ(m->parts()[1].nested->parts().size(), 10001u);
}

// One large part named by every reference of a document is decoded once, not
// once per reference: here it fits the inline-image budget eight times and the
// remaining references stay content-id references.
TEST(Hostile, OneLargeInlineImageReferencedEverywhere) {
    constexpr std::size_t kLines = 2 * 1024 * 1024 / 57;  // of 57 bytes, about 2 MiB in all
    constexpr int kReferences = 100000;
    std::string b64;
    b64.reserve(kLines * 78);
    for (std::size_t i = 0; i < kLines; ++i) b64 += std::string(76, 'A') + "\r\n";
    const std::string raw =
        "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/html\r\n\r\nx\r\n--b\r\n"
        "Content-Type: image/png\r\nContent-ID: <big>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        b64 + "--b--\r\n";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    std::string doc;
    std::vector<message::ResourceReference> refs;
    for (int i = 0; i < kReferences; ++i) {
        refs.push_back({doc.size(), doc.size() + 7, "big"});
        doc += "cid:big ";
    }
    message::embed_inline_images(*m, doc, refs);
    std::size_t embedded = 0;
    for (std::size_t at = doc.find("data:image/png;base64,"); at != std::string::npos;
         at = doc.find("data:image/png;base64,", at + 1))
        ++embedded;
    EXPECT_EQ(embedded, message::kInlineImageBudget / (kLines * 57));
    EXPECT_NE(doc.find("cid:big cid:big"), std::string::npos);
}

TEST(Hostile, ManyHeaderFieldsKeepTheFirst) {
    std::string raw;
    for (std::size_t i = 0; i < kMaxHeaderFields + 100; ++i) raw += "X:1\n";
    raw += "Subject: late\n\nbody";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->parts()[0].fields.size(), kMaxHeaderFields);
}

TEST(Hostile, BoundariesThatNeverClose) {
    std::string raw = "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n";
    for (int i = 0; i < 200000; ++i)
        raw += "--q\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n";
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    EXPECT_LE(m->parts().size(), kMaxParts);
    EXPECT_EQ(extract::part_bytes(raw, "5000", std::nullopt), std::nullopt);
}

TEST(Hostile, NulBytesAndBareCarriageReturns) {
    static const char kRaw[] =
        "Subject: a\0b\r\nFrom: \"N\0ame\" <a\0@b>\r\nContent-Type: multipart/mixed; "
        "boundary=\"x\0y\"\r"
        "\r\n\r\n--x\0y\r\nContent-Type: text/plain; charset=\"\0\"\r\n\r\n\0\0\r\n--x\0y--\r\n";
    const std::string raw(kRaw, sizeof(kRaw) - 1);
    const auto m = parse(raw);
    ASSERT_TRUE(m);
    const auto h = message::read_headers(*m);
    EXPECT_EQ(h.subject, std::string("a\0b", 3));
    ASSERT_EQ(h.from.size(), 1u);
    ASSERT_EQ(m->text_body().size(), 1u);
    EXPECT_EQ(m->decoded_text(m->parts()[m->text_body()[0]]), std::string("\0\0", 2));
    extract::SplitMemo memo;
    EXPECT_EQ(extract::find_part(raw, "1", memo), std::string("\0\0", 2));
}

TEST(Hostile, TruncationsOfARealMessage) {
    const std::string raw =
        "From: a@b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
        "message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\nU3ViamVjdDogeA0KDQp5\r\n--b\r\n"
        "Content-Type: text/plain; format=flowed\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\n"
        "a=\r\nb=3\r\n--b--\r\n";
    for (std::size_t n = 0; n <= raw.size(); ++n) {
        const std::string cut = raw.substr(0, n);
        const auto m = parse(cut);
        if (!m) continue;
        (void)message::read_headers(*m);
        for (const auto& leaf : message::part_ids(*m)) {
            extract::SplitMemo memo;
            (void)extract::find_part(cut, leaf.id, memo);
            (void)m->decoded_text(m->parts()[leaf.index]);
        }
    }
}

}  // namespace
}  // namespace fm::mime

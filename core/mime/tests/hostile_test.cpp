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

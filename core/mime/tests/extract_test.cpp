#include "mime/extract.h"

#include <gtest/gtest.h>

#include "mime/message.h"
#include "mime/tests/mime_fixture.h"

namespace fm::mime::extract {
namespace {

using testing::crlf;

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string box(std::string_view type, std::string_view content) {
    return be32(static_cast<std::uint32_t>(8 + content.size())) + std::string(type) +
           std::string(content);
}
std::string le16(std::uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

// A little-endian TIFF whose directories give the sizes in order.
std::string tiff(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> dirs) {
    std::string out = std::string("II*\0", 4) + le32(8);
    std::size_t i = 0;
    for (const auto& [w, h] : dirs) {
        out += le16(2);
        out += le16(256) + le16(4) + le32(1) + le32(w);
        out += le16(257) + le16(3) + le32(1) + le16(static_cast<std::uint16_t>(h)) + le16(0);
        const bool last = ++i == dirs.size();
        out += le32(last ? 0 : static_cast<std::uint32_t>(out.size() + 4));
    }
    return out;
}

TEST(Images, KindsAndDimensions) {
    using D = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const std::string png =
        std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(640) + be32(480);
    const std::string jpeg = std::string("\xFF\xD8", 2) + "\xFF\xC4" +
                             std::string("\x00\x04\x00\x00", 4) + "\xFF\xC0" +
                             std::string("\x00\x11\x08\x01\xE0\x02\x80", 7);
    const std::string gif = std::string("GIF89a") + le16(32) + le16(16);
    const std::string ispe_small = box("ispe", std::string(4, '\0') + be32(512) + be32(512));
    const std::string ispe_big = box("ispe", std::string(4, '\0') + be32(4032) + be32(3024));
    const std::string heif = box("ftyp", "heic" + std::string(4, '\0')) +
                             box("meta", std::string(4, '\0') + box("hdlr", "") +
                                             box("iprp", box("ipco", ispe_small + ispe_big)));
    const std::string avif = box("ftyp", "avif" + std::string(4, '\0'));
    struct Case {
        std::string name, bytes;
        ImageKind kind;
        D dims;
    };
    const Case cases[] = {
        {"png", png, ImageKind::Png, D({640, 480})},
        {"png short", png.substr(0, 20), ImageKind::Png, std::nullopt},
        {"jpeg table first", jpeg, ImageKind::Jpeg, D({640, 480})},
        {"jpeg truncated", jpeg.substr(0, 12), ImageKind::Jpeg, std::nullopt},
        {"gif", gif, ImageKind::Gif, D({32, 16})},
        {"tiff thumbnail then full", tiff({{160, 120}, {4000, 3000}}), ImageKind::Tiff,
         D({4000, 3000})},
        {"tiff thumbnail only", tiff({{160, 120}}), ImageKind::Tiff, D({160, 120})},
        {"heif", heif, ImageKind::Heif, D({4032, 3024})},
        // The walk stops at the first "meta": a broken box after it is never read.
        {"heif, broken box after meta", heif + be32(3) + "junk", ImageKind::Heif, D({4032, 3024})},
        {"heif, broken box before meta",
         box("ftyp", "heic" + std::string(4, '\0')) + be32(3) + "junk" + heif.substr(16),
         ImageKind::Heif, std::nullopt},
        {"avif", avif, ImageKind::Unrecognised, std::nullopt},
        {"zero width", std::string("GIF87a") + le16(0) + le16(16), ImageKind::Gif, std::nullopt},
        {"empty", "", ImageKind::Unrecognised, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_kind(c.bytes), c.kind) << c.name;
        EXPECT_EQ(image_dimensions(c.bytes), c.dims) << c.name;
    }
}

TEST(Images, MediaType) {
    EXPECT_EQ(image_media_type(DeclaredType{"Image", "SVG+XML"}, ""), "image/svg+xml");
    EXPECT_EQ(image_media_type(DeclaredType{"image", "sv g"}, "\x89PNGxxxx"), "image/png");
    EXPECT_EQ(image_media_type(std::nullopt, "RIFF\0\0\0\0WEBPVP8 "), std::nullopt);
    EXPECT_EQ(image_media_type(std::nullopt, std::string("RIFF\0\0\0\0WEBPVP8 ", 16)),
              "image/webp");
    EXPECT_EQ(image_media_type(std::nullopt, "\xFF\xD8\xFF"), "image/jpeg");
    EXPECT_EQ(image_media_type(DeclaredType{"application", "pdf"}, "%PDF"), std::nullopt);
}

TEST(PartId, Parsing) {
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(parse_part_id("1"), V{1});
    EXPECT_EQ(parse_part_id("2.10.3"), (V{2, 10, 3}));
    EXPECT_EQ(parse_part_id("+2"), V{2});
    // Numbers are 64-bit: past 32 bits still a number, past 64 bits invalid.
    EXPECT_EQ(parse_part_id("1.4294967296"), (V{1, 4294967296u}));
    EXPECT_EQ(parse_part_id("18446744073709551615"), V{UINT64_MAX});
    for (const std::string_view bad :
         {"", "1..2", "0", "1.a", "-1", "1.", ".1", "18446744073709551616", "++1"})
        EXPECT_EQ(parse_part_id(bad), std::nullopt) << bad;
}

const std::string kMessage = crlf({
    "Content-Type: multipart/mixed; boundary=\"b1\"",
    "",
    "preamble",
    "--b1",
    "Content-Type: multipart/alternative;",
    " boundary=b2",
    "",
    "--b2",
    "Content-Type: text/plain",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "caf=C3=A9",
    "--b2",
    "Content-Type: text/html",
    "",
    "<p>x</p>",
    "--b2--",
    "--b1",
    "Content-Type: application/octet-stream",
    "Content-Transfer-Encoding: base64",
    "",
    "AAEC",
    "--b1",
    "Content-Type: application/octet-stream",
    "Content-Transfer-Encoding: base64",
    "",
    "not*base64",
    "--b1--",
    "epilogue",
});

TEST(QuickWalk, FindsLeavesAndRefusesContainers) {
    struct Case {
        std::string_view id;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"1.1", "café"},     {"1.2", "<p>x</p>"},     {"2", std::string("\0\1\2", 3)},
        {"1", std::nullopt},  // multipart/alternative is a container
        {"3", std::nullopt},  // the strict decoder refuses it
        {"4", std::nullopt}, {"1.1.1", std::nullopt}, {"x", std::nullopt},
    };
    SplitMemo memo;
    for (const auto& c : cases) EXPECT_EQ(find_part(kMessage, c.id, memo), c.bytes) << c.id;
    // The memo holds one split per container on the walked paths.
    EXPECT_EQ(memo.size(), 2u);
}

TEST(QuickWalk, SinglePartMessage) {
    const std::string raw = crlf({"Content-Transfer-Encoding: base64", "", "aGVsbG8="});
    SplitMemo memo;
    EXPECT_EQ(find_part(raw, "1", memo), "hello");
    EXPECT_EQ(find_part(raw, "2", memo), std::nullopt);
    EXPECT_EQ(find_part(raw, "1.1", memo), std::nullopt);
}

TEST(QuickWalk, AgreesWithFullParseOnEveryLeaf) {
    const auto m = parse(kMessage);
    ASSERT_TRUE(m);
    SplitMemo memo;
    for (const auto& leaf : message::part_ids(*m)) {
        const auto quick = find_part(kMessage, leaf.id, memo);
        if (quick) {
            EXPECT_EQ(*quick, m->decoded_bytes(m->parts()[leaf.index])) << leaf.id;
        }
    }
}

TEST(QuickWalk, BodyWithoutBlankLineAgreesWithFullParse) {
    // Senders that forget the blank line after the header block.
    const std::string multipart = crlf({
        "Content-Type: multipart/mixed; boundary=b",
        "",
        "--b",
        "Content-Type: application/octet-stream",
        "Content-Transfer-Encoding: base64",
        "aGVsbG8=",
        "--b",
        "Content-Type: text/plain",
        "Hello, this is the body.",
        "--b--",
    });
    const std::string single = crlf({"From: a@example.com", "Subject: s", "Hello, this is the body."});
    struct Case {
        const std::string& raw;
        std::string_view id;
        std::string bytes;
    };
    const Case cases[] = {
        {multipart, "1", "hello"},
        {multipart, "2", "Hello, this is the body."},
        {single, "1", "Hello, this is the body.\r\n"},
    };
    for (const auto& c : cases) {
        SplitMemo memo;
        EXPECT_EQ(find_part(c.raw, c.id, memo), c.bytes) << c.id;
        EXPECT_EQ(message::part_by_id(c.raw, c.id), c.bytes) << c.id;
    }
}

TEST(PartBytes, FallsBackToFullParse) {
    // The quick walk refuses "not*base64"; the full parse decodes leniently.
    EXPECT_EQ(part_bytes(kMessage, "3", std::nullopt), std::string("\x9e\x8b\x5b\x6a\xc7\xba", 6));
    // A size mismatch sends the single read to the full parse (same bytes here).
    EXPECT_EQ(part_bytes(kMessage, "2", 99), std::string("\0\1\2", 3));
    EXPECT_EQ(part_bytes(kMessage, "1", std::nullopt), std::nullopt);
    const auto many =
        part_bytes_many(kMessage, {{"1.1", 5}, {"3", std::nullopt}, {"2", 99}, {"7", {}}});
    ASSERT_EQ(many.size(), 4u);
    EXPECT_EQ(many[0], "café");
    EXPECT_EQ(many[1], std::string("\x9e\x8b\x5b\x6a\xc7\xba", 6));
    EXPECT_EQ(many[2], std::string("\0\1\2", 3));
    EXPECT_EQ(many[3], std::nullopt);
    EXPECT_TRUE(part_bytes_many(kMessage, {}).empty());
}

TEST(StartsWith, IgnoresAsciiCase) {
    EXPECT_TRUE(html::starts_with_ignoring_case("CID:x", "cid:"));
    EXPECT_FALSE(html::starts_with_ignoring_case("ci", "cid:"));
}

}  // namespace
}  // namespace fm::mime::extract

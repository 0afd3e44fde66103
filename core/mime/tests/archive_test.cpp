#include "mime/archive.h"

#include <gtest/gtest.h>

#include "mime/compose.h"
#include "mime/tests/mime_fixture.h"

namespace fm::mime::archive {
namespace {

std::string le16(std::uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}

struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::string data = "x";
};

// A stored (uncompressed) ZIP with local headers, central directory and end record.
std::string zip(const std::vector<ZipEntry>& entries, bool damage_end = false) {
    std::string out, central;
    for (const auto& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t size = (e.flags & 8) ? 0 : static_cast<std::uint32_t>(e.data.size());
        out += le32(0x04034B50) + le16(20) + le16(e.flags) + le16(0) + le32(0) + le32(0) +
               le32(size) + le32(size) + le16(static_cast<std::uint16_t>(e.name.size())) + le16(0) +
               e.name + e.data;
        central += le32(0x02014B50) + le16(20) + le16(20) + le16(e.flags) + le16(0) + le32(0) +
                   le32(0) + le32(size) + le32(size) +
                   le16(static_cast<std::uint16_t>(e.name.size())) + le16(0) + le16(0) + le16(0) +
                   le16(0) + le32(0) + le32(offset) + e.name;
    }
    const auto cd = static_cast<std::uint32_t>(out.size());
    out += central;
    out += le32(damage_end ? 0x06054B51 : 0x06054B50) + le16(0) + le16(0) +
           le16(static_cast<std::uint16_t>(entries.size())) +
           le16(static_cast<std::uint16_t>(entries.size())) +
           le32(static_cast<std::uint32_t>(central.size())) + le32(cd) + le16(0);
    return out;
}

std::string rar4(bool encrypted_headers, std::vector<std::pair<std::string, bool>> files) {
    std::string out("Rar!\x1A\x07\x00", 7);
    out += le16(0) + std::string(1, '\x73') + le16(encrypted_headers ? 0x0080 : 0) + le16(13) +
           std::string(6, '\0');
    for (const auto& [name, enc] : files) {
        const std::uint16_t flags = static_cast<std::uint16_t>(0x8000 | (enc ? 0x0004 : 0));
        std::string h = le16(0) + std::string(1, '\x74') + le16(flags) +
                        le16(static_cast<std::uint16_t>(32 + name.size())) + le32(1) + le32(1) +
                        std::string(1, '\0') + le32(0) + le32(0) + std::string(2, '\0') +
                        le16(static_cast<std::uint16_t>(name.size())) + le32(0) + name;
        out += h + "d";
    }
    out += le16(0) + std::string(1, '\x7B') + le16(0) + le16(7);
    return out;
}

std::string rar5_file(const std::string& name, bool encrypted) {
    // Fields after the size: type 2, flags (extra area when encrypted), then the file header.
    std::string extra;
    if (encrypted) extra = std::string("\x02\x01", 2);  // record size 2, type 1
    std::string body;
    body += '\x02';
    body += encrypted ? '\x01' : '\x00';
    if (encrypted) body += static_cast<char>(extra.size());
    body += std::string("\x00\x00\x00\x00\x00",
                        5);  // file flags, unpacked, attributes, compression, host
    body += static_cast<char>(name.size());
    body += name;
    body += extra;
    return std::string(4, '\0') + static_cast<char>(body.size()) + body;
}

std::string sevenzip(bool aes) {
    std::string header =
        aes ? std::string("\x17\x06\xF1\x07\x01", 5) : std::string("\x17\x00\x00", 3);
    std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    out += le32(0);
    out += le32(0) + le32(0);                                          // offset 0
    out += le32(static_cast<std::uint32_t>(header.size())) + le32(0);  // size
    out += le32(0);
    return out + header;
}

TEST(Archives, Listings) {
    std::vector<ZipEntry> five_hundred;
    for (int i = 0; i < 500; ++i) five_hundred.push_back({"f" + std::to_string(i)});
    const auto big = inspect(zip(five_hundred));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->names.size(), kMaxNames);
    EXPECT_EQ(big->names.front(), "f0");
    EXPECT_FALSE(big->encrypted);

    const auto damaged = inspect(zip({{"a.txt"}, {"b.txt"}}, true));
    EXPECT_EQ(damaged, (Listing{{"a.txt", "b.txt"}, false}));
    const auto descriptors = inspect(zip({{"a"}, {"b", 8}, {"c"}}, true));
    EXPECT_EQ(descriptors, (Listing{{"a", "b"}, false}));
    EXPECT_EQ(inspect(zip({{"a"}, {"secret", 1}, {"c"}})), (Listing{{"a", "secret", "c"}, true}));
    EXPECT_EQ(inspect(zip({})), Listing{});

    EXPECT_EQ(inspect(rar4(true, {{"hidden", false}})), (Listing{{}, true}));
    EXPECT_EQ(inspect(rar4(false, {{"a.exe", false}, {"b.doc", true}})),
              (Listing{{"a.exe", "b.doc"}, true}));
    const std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8) + rar5_file("one.txt", false) +
                             rar5_file("two.txt", true);
    EXPECT_EQ(inspect(rar5), (Listing{{"one.txt", "two.txt"}, true}));
    EXPECT_EQ(inspect(sevenzip(true)), (Listing{{}, true}));
    EXPECT_EQ(inspect(sevenzip(false)), (Listing{{}, false}));
    EXPECT_EQ(inspect("PK\x03"), std::nullopt);
    EXPECT_EQ(inspect("plain text"), std::nullopt);
}

// RAR 5 sizes are 64-bit numbers from the file: sizes that wrap the offset
// arithmetic must end the walk, not send it back to a record already read.
TEST(Archives, Rar5SizesThatWrapEndTheWalk) {
    const std::string wrap =
        std::string("\xF6\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 10);  // 2^64-10
    const std::string huge = std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 10);  // 2^64-1
    std::string record_loop;  // an extra record whose size leads back to itself
    record_loop += '\x02';    // file header
    record_loop += '\x01';    // extra area
    record_loop += static_cast<char>(wrap.size() + 1);
    record_loop += std::string("\x00\x00\x00\x00\x00\x01n", 7) + wrap + '\x05';
    const std::string sig("Rar!\x1A\x07\x01\x00", 8);
    const std::string looping =
        sig + std::string(4, '\0') + static_cast<char>(record_loop.size()) + record_loop;
    EXPECT_EQ(inspect(looping), (Listing{{"n"}, false}));

    std::string long_name = std::string("\x02\x00\x00\x00\x00\x00\x00", 7) + huge + "n";
    EXPECT_EQ(inspect(sig + std::string(4, '\0') + static_cast<char>(long_name.size()) + long_name +
                      "trailing bytes"),
              Listing{});
    EXPECT_EQ(inspect(sig + std::string(4, '\0') + huge + "\x02\x00"), Listing{});
}

TEST(Archives, TruncationsNeverReadPastTheEnd) {
    const std::string samples[] = {zip({{"a"}, {"b", 1}}), rar4(false, {{"x", true}}),
                                   std::string("Rar!\x1A\x07\x01\x00", 8) + rar5_file("n", true),
                                   sevenzip(true)};
    for (const auto& s : samples)
        for (std::size_t n = 0; n <= s.size(); ++n) (void)inspect(s.substr(0, n));
}

TEST(AttachmentLister, SelectsAndInspects) {
    const std::string z = zip({{"inner.exe"}});
    const std::string raw = testing::crlf(
        {"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "body", "--b",
         "Content-Type: text/plain", "Content-Transfer-Encoding: base64", "",
         compose::base64_encode(z), "--b", "Content-Type: application/pdf",
         "Content-Transfer-Encoding: base64", "", compose::base64_encode(z), "--b--"});
    std::vector<PartRecord> records = {
        {"1", "text/plain", std::nullopt, false},   {"2", "text/plain", "report.ZIP", false},
        {"3", "application/pdf", "data.bin", true}, {"4", "image/svg+xml", std::nullopt, false},
        {"9", "application/zip", "gone.zip", true},
    };
    AttachmentLister lister(raw, records);
    const auto first = lister.next_attachment();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename, "report.ZIP");
    EXPECT_EQ(first->listing, (Listing{{"inner.exe"}, false}));
    const auto second = lister.next_attachment();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->listing);
    const auto svg = lister.next_attachment();
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->content_type, "image/svg+xml");
    const auto gone = lister.next_attachment();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->listing);
    EXPECT_FALSE(lister.next_attachment());
}

}  // namespace
}  // namespace fm::mime::archive

#include "store/blob_front.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mime/message.h"
#include "store/blob.h"
#include "store/tests/blob_fixture.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using testing::Bytes;

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes frame_of(const Bytes& raw) {
    auto p = hash_and_compress(raw);
    EXPECT_TRUE(p);
    return p->compressed;
}

// Writes `frame` between junk bytes and reads it back as a pack range.
class PackFrame {
  public:
    PackFrame(const std::filesystem::path& dir, const Bytes& frame) {
        path_ = dir / "0.pack";
        Bytes file(kJunk, 0xEE);
        file.insert(file.end(), frame.begin(), frame.end());
        file.insert(file.end(), kJunk, 0xEE);
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        handle_ = std::make_unique<PackHandle>(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        size_ = frame.size();
    }
    Expected<blob::HeaderBlock> read(std::uint64_t length) const {
        return blob::header_block_from_pack(*handle_, kJunk, kJunk + length);
    }
    std::uint64_t size() const { return size_; }

  private:
    static constexpr std::size_t kJunk = 100;
    std::filesystem::path path_;
    std::unique_ptr<PackHandle> handle_;
    std::uint64_t size_ = 0;
};

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

class BlobFrontTest : public fm::testing::TempDirTest {};

TEST_F(BlobFrontTest, HeaderBlockTable) {
    struct Row {
        const char* name;
        std::string raw;
        std::optional<std::size_t> block;  // none: absent
    };
    const std::string body = "\r\nbody text that is not header\r\n";
    const Row rows[] = {
        {"starts with CR LF", "\r\nFrom: a\r\n", 2},
        {"starts with LF", "\nFrom: a\n", 1},
        {"CR LF CR LF", "A: b\r\n\r\nbody", 8},
        {"bare LF LF", "a\nb\n\nbody", 5},
        {"lone CR", "\r", 1},
        {"empty source", "", 0},
        {"no empty line", repeat('h', 1000), 1000},
        {"LF LF across 16 KiB", repeat('h', 16'383) + "\n\n" + body, 16'385},
        {"LF CR LF across 16 KiB", repeat('h', 16'382) + "\n\r\n" + body, 16'385},
        {"ends exactly at the limit", repeat('h', 262'142) + "\n\n" + body, 262'144},
        {"one byte past the limit", repeat('h', 262'143) + "\n\n" + body, std::nullopt},
        {"all header, at the limit", repeat('h', 262'144), 262'144},
        {"all header, past the limit", repeat('h', 262'145), std::nullopt},
        {"long header, no empty line", repeat('h', 300'000), std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes raw = bytes_of(r.raw);
        const Bytes frame = frame_of(raw);
        PackFrame pack(dir_.path(), frame);
        for (auto got : {blob::header_block_from_bytes(frame), pack.read(pack.size())}) {
            ASSERT_TRUE(got) << got.error().message();
            ASSERT_EQ(got->has_value(), r.block.has_value());
            if (r.block) {
                EXPECT_EQ(**got, Bytes(raw.begin(), raw.begin() + *r.block));
            }
        }
    }
}

TEST_F(BlobFrontTest, CutAndDamagedFramesAreIoErrors) {
    // A 60,000-byte header in a frame whose stored range is cut in half.
    Bytes raw = bytes_of(repeat('h', 59'998) + "\n\n");
    const Bytes attachment = testing::random_bytes(40'000, 7);
    raw.insert(raw.end(), attachment.begin(), attachment.end());
    const Bytes frame = frame_of(raw);
    PackFrame pack(dir_.path(), frame);
    auto cut = pack.read(pack.size() / 2);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code(), ErrorCode::Io);
    EXPECT_EQ(cut.error().message(), "io: incomplete frame");
    auto cut_bytes = blob::header_block_from_bytes(std::span(frame).first(frame.size() / 2));
    ASSERT_FALSE(cut_bytes);
    EXPECT_EQ(cut_bytes.error().message(), "io: incomplete frame");
    auto nothing = pack.read(0);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "io: incomplete frame");

    Bytes damaged = frame_of(bytes_of("Subject: x\r\n\r\nbody"));
    damaged[0] ^= 0xFF;  // the magic number
    auto bad = blob::header_block_from_bytes(damaged);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Io);
    EXPECT_EQ(bad.error().message().rfind("io: ", 0), 0u);
}

TEST_F(BlobFrontTest, AFrameInflatingToGigabytesStopsAtTheLimit) {
    // 1 GiB of one byte, no line break: a few kilobytes compressed.
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    const Bytes chunk(1 << 20, 'a');
    Bytes frame(ZSTD_CStreamOutSize());
    Bytes out;
    for (int i = 0; i < 1024; ++i) {
        ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
        const auto mode = i == 1023 ? ZSTD_e_end : ZSTD_e_continue;
        std::size_t left = 0;
        do {
            ZSTD_outBuffer o{frame.data(), frame.size(), 0};
            left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
            ASSERT_FALSE(ZSTD_isError(left));
            out.insert(out.end(), frame.begin(),
                       frame.begin() + static_cast<std::ptrdiff_t>(o.pos));
        } while (in.pos < in.size || (mode == ZSTD_e_end && left != 0));
    }
    auto got = blob::header_block_from_bytes(out);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->has_value());
}

TEST_F(BlobFrontTest, PrefixReads) {
    const Bytes raw = testing::random_bytes(50'000, 3);
    const Bytes frame = frame_of(raw);
    EXPECT_TRUE(blob::decompress_prefix(frame, 0)->empty());
    EXPECT_EQ(*blob::decompress_prefix(frame, 17), Bytes(raw.begin(), raw.begin() + 17));
    EXPECT_EQ(*blob::decompress_prefix(frame, raw.size()), raw);
    auto longer = blob::decompress_prefix(frame, raw.size() + 1);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().message(), "io: failed to fill whole buffer");
    auto cut = blob::decompress_prefix(std::span(frame).first(100), 1'000);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "io: incomplete frame");
}

// Corpus messages, as small rows and, padded with an incompressible
// attachment, as plain and sealed pack records: the stored head read gives
// the header block in every form.
class StoredHeadTest : public testing::StoreTest {};

TEST_F(StoredHeadTest, CorpusSourcesInEveryStoredForm) {
    std::vector<Bytes> sources;
    for (const auto& e : std::filesystem::directory_iterator(FM_MIME_CORPUS)) {
        if (e.path().extension() != ".eml") continue;
        sources.push_back(testing::read_file(e.path()));
    }
    ASSERT_FALSE(sources.empty());
    for (bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        Store store = open_store(sealed ? testing::make_data_key(3) : nullptr);
        if (sealed) store.install_data_key(testing::make_data_key(3));
        for (std::size_t i = 0; i < sources.size(); ++i) {
            for (bool padded : {false, true}) {
                Bytes raw = sources[i];
                if (padded) {
                    const Bytes pad = testing::random_bytes(40'000, static_cast<std::uint32_t>(i));
                    raw.insert(raw.end(), pad.begin(), pad.end());
                }
                auto id = testing::put_blob(store, raw);
                ASSERT_TRUE(id) << id.error().message();
                auto reader = read::acquire_reader(store);
                ASSERT_TRUE(reader);
                auto head = read_message_head(store.pack_reader(), reader->conn(), *id);
                ASSERT_TRUE(head) << head.error().message();
                ASSERT_TRUE(head->has_value());
                const std::size_t end = mime::message::header_block_len(
                    std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
                EXPECT_EQ((*head)->bytes, Bytes(raw.begin(), raw.begin() + end)) << i;
                EXPECT_EQ((*head)->header_length, end);
            }
        }
    }
}

TEST_F(StoredHeadTest, ACutPackRangeFailsInsteadOfAnsweringAHeader) {
    Store store = open_store();
    Bytes raw = bytes_of(repeat('h', 59'998) + "\n\n");
    const Bytes pad = testing::random_bytes(40'000, 11);
    raw.insert(raw.end(), pad.begin(), pad.end());
    auto id = testing::put_blob(store, raw);
    ASSERT_TRUE(id);
    ASSERT_TRUE(testing::exec_job(store, "UPDATE blob_pack SET length = length / 2"));
    auto reader = read::acquire_reader(store);
    auto head = read_message_head(store.pack_reader(), reader->conn(), *id);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message(), "io: incomplete frame");
}

}  // namespace
}  // namespace fm::store

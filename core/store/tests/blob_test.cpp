// Blob storage and reading against a real store: placement, deduplication,
// ids above the floor, sealing, the head read, and damaged or missing pack
// data giving coded errors while the rest of the store stays usable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "store/blob.h"
#include "store/pack_file.h"
#include "store/pack_reader.h"
#include "store/pack_writer.h"
#include "store/tests/blob_fixture.h"

namespace fm::store {
namespace {

using testing::Bytes;

class BlobTest : public testing::StoreTest {
  protected:
    std::filesystem::path packs() const { return store_dir() / "packs"; }
    std::int64_t count(const Store& s, const std::string& table) {
        return testing::read_int(s, "SELECT count(*) FROM " + table);
    }
};

TEST_F(BlobTest, PlacementFollowsFrameSizeAndReadsBack) {
    Store store = open_store();
    const Bytes small = testing::bytes_with_frame_size(32'767, 1);
    const Bytes large = testing::bytes_with_frame_size(32'768, 2);
    auto a = testing::put_blob(store, small);
    auto b = testing::put_blob(store, large);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(testing::read_int(store,
                                "SELECT count(*) FROM blob_small WHERE id = " + std::to_string(*a)),
              1);
    EXPECT_EQ(
        testing::read_int(store, "SELECT offset FROM blob_pack WHERE id = " + std::to_string(*b)),
        40);
    EXPECT_TRUE(std::filesystem::exists(packs() / "0.pack"));
    EXPECT_EQ(testing::get_blob(store, *a)->value(), small);
    EXPECT_EQ(testing::get_blob(store, *b)->value(), large);
    EXPECT_FALSE(testing::get_blob(store, 999)->has_value());
}

TEST_F(BlobTest, SameBytesGiveSameIdAndIdsStayAboveDeleted) {
    Store store = open_store();
    const Bytes bytes = testing::random_bytes(100, 3);
    auto first = testing::put_blob(store, bytes);
    auto second = testing::put_blob(store, bytes);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(count(store, "blob_small"), 1);

    auto big = testing::put_blob(store, testing::random_bytes(50'000, 4));
    ASSERT_TRUE(big);
    ASSERT_TRUE(
        testing::exec_job(store, "DELETE FROM blob_pack WHERE id = " + std::to_string(*big)));
    auto next = testing::put_blob(store, testing::random_bytes(10, 5));
    ASSERT_TRUE(next);
    EXPECT_GT(*next, *big);
}

TEST_F(BlobTest, SealedBlobsNeedTheKey) {
    Store store = open_store();
    auto plain = testing::put_blob(store, testing::random_bytes(200, 6));
    store.install_data_key(testing::make_data_key(7));
    const Bytes small = testing::random_bytes(300, 8);
    const Bytes large = testing::random_bytes(60'000, 9);
    auto s = testing::put_blob(store, small);
    auto l = testing::put_blob(store, large);
    ASSERT_TRUE(plain && s && l);
    EXPECT_EQ(
        testing::read_int(store, "SELECT enc FROM blob_small WHERE id = " + std::to_string(*s)), 1);
    EXPECT_EQ(testing::read_int(
                  store, "SELECT length(data) FROM blob_small WHERE id = " + std::to_string(*s)),
              static_cast<std::int64_t>(hash_and_compress(small)->compressed.size() + 48));
    EXPECT_TRUE(std::filesystem::exists(packs() / "0.spack"));
    EXPECT_EQ(testing::get_blob(store, *s)->value(), small);
    EXPECT_EQ(testing::get_blob(store, *l)->value(), large);

    store.install_data_key(nullptr);
    auto locked = testing::get_blob(store, *l);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code(), ErrorCode::DataLocked);
    EXPECT_TRUE(testing::get_blob(store, *plain));  // plain blobs still read

    store.install_data_key(testing::make_data_key(8));  // another key
    auto wrong = testing::get_blob(store, *s);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code(), ErrorCode::DataUnreadable);
    EXPECT_TRUE(wrong.error().message().starts_with("sealed under key "))
        << wrong.error().message();
}

TEST_F(BlobTest, SealedHeadersMaskTheHash) {
    Store store = open_store();
    auto key = testing::make_data_key(9);
    store.install_data_key(key);
    const Bytes bytes = testing::random_bytes(40'000, 10);
    auto id = testing::put_blob(store, bytes);
    ASSERT_TRUE(id);
    const Bytes file = testing::read_file(packs() / "0.spack");
    ASSERT_GE(file.size(), 40u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MBS1");
    const auto hash = hash_and_compress(bytes)->hash;
    EXPECT_FALSE(std::equal(hash.begin(), hash.end(), file.begin() + 4));
    auto expected = pack_record_header(key.get(), true, hash, 0, 40, file.size() - 40);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), file.begin()));
    // The same hash at another place masks differently.
    auto other = pack_record_header(key.get(), true, hash, 0, 4096, file.size() - 40);
    EXPECT_NE(*expected, *other);
}

TEST_F(BlobTest, DamagedPackDataGivesCodedErrors) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string update_sql;  // applied to the row instead of the file when set
        ErrorCode code;
    };
    const Case cases[] = {
        {"flipped stored byte", [](Bytes& f) { f[f.size() / 2] ^= 0x01; }, "", ErrorCode::Internal},
        {"truncated file",
         [](Bytes& f) { f.erase(f.end() - std::min<std::ptrdiff_t>(100, std::ssize(f)), f.end()); },
         "", ErrorCode::Io},
        {"empty file", [](Bytes& f) { f.clear(); }, "", ErrorCode::Io},
        {"length past end", nullptr, "UPDATE blob_pack SET length = length + 1000000",
         ErrorCode::Io},
        {"huge length", nullptr, "UPDATE blob_pack SET length = 9000000000000", ErrorCode::Io},
        {"offset past end", nullptr, "UPDATE blob_pack SET offset = 1000000000", ErrorCode::Io},
        {"raw_len shorter", nullptr, "UPDATE blob_pack SET raw_len = raw_len - 1", ErrorCode::Io},
        {"negative length", nullptr, "UPDATE blob_pack SET length = -5", ErrorCode::Internal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fm::testing::TempDir dir;
        auto store = Store::open(dir.path(), nullptr);
        ASSERT_TRUE(store);
        const Bytes bytes = testing::random_bytes(50'000, 11);
        auto id = testing::put_blob(*store, bytes);
        auto small = testing::put_blob(*store, testing::random_bytes(100, 12));
        ASSERT_TRUE(id && small);
        if (c.damage) {
            const auto path = dir.path() / "packs" / "0.pack";
            Bytes file = testing::read_file(path);
            c.damage(file);
            testing::write_file(path, file);
        } else {
            ASSERT_TRUE(testing::exec_job(*store, c.update_sql));
        }
        auto r = testing::get_blob(*store, *id);
        ASSERT_FALSE(r) << "read succeeded";
        EXPECT_EQ(r.error().code(), c.code) << r.error().message();
        if (c.code == ErrorCode::Internal && std::string(c.name) == "flipped stored byte") {
            EXPECT_TRUE(r.error().message() ==
                            "blob " + std::to_string(*id) + " failed hash check" ||
                        r.error().code() == ErrorCode::Io)
                << r.error().message();
        }
        auto reader = read::acquire_reader(*store);
        ASSERT_TRUE(reader);
        (void)read_message_head(store->pack_reader(), reader->conn(), *id);  // never crashes
        EXPECT_TRUE(testing::get_blob(*store, *small)->has_value());         // the rest still reads
    }
}

TEST_F(BlobTest, WrongMagicDoesNotHideIntactData) {
    // Readers never parse record headers: the stored bytes are checked by
    // their hash, so a damaged header alone loses nothing.
    Store store = open_store();
    const Bytes bytes = testing::random_bytes(50'000, 13);
    auto id = testing::put_blob(store, bytes);
    ASSERT_TRUE(id);
    Bytes file = testing::read_file(packs() / "0.pack");
    file[0] = 'X';
    testing::write_file(packs() / "0.pack", file);
    EXPECT_EQ(testing::get_blob(store, *id)->value(), bytes);
}

TEST_F(BlobTest, FlippedByteInSmallBlob) {
    Store store = open_store();
    auto id = testing::put_blob(store, testing::random_bytes(500, 14));
    ASSERT_TRUE(id);
    auto flipped = wait_reply_blocking(submit_job<std::monostate>(
        store, Durability::normal(), false,
        [id = *id](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            auto row = load_blob(ctx.conn, id);
            if (!row) return std::unexpected(row.error());
            Bytes data = std::get<SmallBlobRow>(**row).data;
            data[data.size() / 2] ^= 0x01;
            auto s = ctx.conn.cached("UPDATE blob_small SET data = ?2 WHERE id = ?1");
            if (!s) return std::unexpected(s.error());
            (*s)->bind(1, id).bind_blob(2, data);
            if (auto r = (*s)->run(); !r) return std::unexpected(r.error());
            return JobStep<std::monostate>::done({});
        }));
    ASSERT_TRUE(flipped);
    auto r = testing::get_blob(store, *id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().code() == ErrorCode::Io ||
                r.error().message() == "blob " + std::to_string(*id) + " failed hash check")
        << r.error().message();
}

TEST_F(BlobTest, MissingPackFileIsAnIoErrorAndOthersStillRead) {
    Store store = open_store();
    auto id = testing::put_blob(store, testing::random_bytes(50'000, 15));
    auto small = testing::put_blob(store, testing::random_bytes(50, 16));
    ASSERT_TRUE(id && small);
    std::filesystem::remove(packs() / "0.pack");
    auto r = testing::get_blob(store, *id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    EXPECT_TRUE(testing::get_blob(store, *small)->has_value());
}

TEST_F(BlobTest, HeadReadStopsAtTheBlankLine) {
    Store store = open_store();
    auto message = [](std::size_t header_len, std::size_t body_len) {
        std::string m = "Subject: x\r\n";
        m += "X-Pad: " + std::string(header_len - m.size() - 2 - 9, 'a') + "\r\n";
        m += "\r\n";
        Bytes out(m.begin(), m.end());
        const Bytes body = testing::random_bytes(body_len, 17);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    struct Case {
        std::size_t header_len;
        std::size_t body_len;
        bool found;
    };
    const Case cases[] = {
        {200, 100, true},           // small blob
        {200, 300'000, true},       // plain pack, head decoded alone
        {262'144, 100'000, true},   // header block ends exactly at the limit
        {262'145, 100'000, false},  // one byte past
        {262'145, 10, false},       // past the limit in blob_small? (frame compresses well)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header_len);
        const Bytes m = message(c.header_len, c.body_len);
        auto id = testing::put_blob(store, m);
        ASSERT_TRUE(id);
        auto reader = read::acquire_reader(store);
        ASSERT_TRUE(reader);
        auto head = read_message_head(store.pack_reader(), reader->conn(), *id);
        ASSERT_TRUE(head) << head.error().message();
        ASSERT_EQ(head->has_value(), c.found);
        if (c.found) {
            EXPECT_EQ((*head)->header_length, c.header_len);
        }
    }
    const Bytes no_blank(1'000, 'h');
    auto id = testing::put_blob(store, no_blank);
    auto reader = read::acquire_reader(store);
    auto head = read_message_head(store.pack_reader(), reader->conn(), *id);
    ASSERT_TRUE(head && head->has_value());
    EXPECT_EQ((*head)->header_length, 1'000u);
}

TEST(PackFiles, ListingSkipsForeignNames) {
    fm::testing::TempDir dir;
    EXPECT_TRUE(list_pack_files(dir.path() / "missing", false)->empty());
    for (const char* name : {"3.pack.tmp", "x.pack", "-1.pack", "4294967296.pack", "007.pack",
                             "2.pack", "5.spack", ".pack", "1.Pack"}) {
        testing::write_file(dir.path() / name, {});
    }
    EXPECT_EQ(*list_pack_files(dir.path(), false), (std::vector<std::uint32_t>{2, 7}));
    EXPECT_EQ(*list_pack_files(dir.path(), true), (std::vector<std::uint32_t>{5}));
}

TEST(PackFiles, WriterRotatesAtTheLimit) {
    fm::testing::TempDir dir;
    auto writer = PackWriter::open(dir.path());
    ASSERT_TRUE(writer);
    const fm::crypto::Digest32 hash{};
    // A pack of 268,402,648 bytes takes 32,768 stored bytes, not 32,769.
    testing::write_file(dir.path() / "0.pack", {});
    ASSERT_EQ(::truncate((dir.path() / "0.pack").c_str(), 268'402'648), 0);
    const Bytes fits(32'768), spills(32'769);
    auto a = writer->append(false, hash, fits);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pack, 0u);
    auto b = writer->append(false, hash, spills);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pack, 1u);
    EXPECT_EQ(b->offset, 40u);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "0.pack"), 268'435'456u);
    ASSERT_TRUE(writer->sync_written());
    // Leaving the current pack moves on past every listed number.
    testing::write_file(dir.path() / "9.pack", {});
    ASSERT_TRUE(writer->leave_pack(false, 1));
    auto c = writer->append(false, hash, fits);
    EXPECT_EQ(c->pack, 10u);
}

TEST_F(BlobTest, FullDiskDuringPackWriteLeavesTheStoreConsistent) {
    Store store = open_store();
    auto before = testing::put_blob(store, testing::random_bytes(40'000, 18));
    ASSERT_TRUE(before);
    // A file size limit stands in for a full disk: writes past it fail with
    // EFBIG instead of killing the process.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = testing::put_blob(store, testing::random_bytes(200'000, 19));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::Io);
    EXPECT_EQ(count(store, "blob_pack"), 1);

    const Bytes after_bytes = testing::random_bytes(200'000, 19);
    auto after = testing::put_blob(store, after_bytes);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(testing::get_blob(store, *after)->value(), after_bytes);
    EXPECT_TRUE(testing::get_blob(store, *before)->has_value());
}

}  // namespace
}  // namespace fm::store

namespace fm::store {
namespace {

TEST(BlobCodec, EveryTruncatedFrameFails) {
    const testing::Bytes raw = testing::random_bytes(3'000, 20);
    auto prepared = hash_and_compress(raw);
    ASSERT_TRUE(prepared);
    const auto& frame = prepared->compressed;
    EXPECT_EQ(decompress_frame(frame, raw.size()).value(), raw);
    for (std::size_t n = 0; n < frame.size(); ++n) {
        auto r = decompress_frame(std::span(frame).first(n), raw.size());
        EXPECT_FALSE(r && *r == raw) << "truncated to " << n;
        if (!r) {
            EXPECT_EQ(r.error().code(), ErrorCode::Io) << n;
        }
    }
    // A frame declaring more than the stored raw length is refused.
    auto shorter = decompress_frame(frame, raw.size() - 1);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().code(), ErrorCode::Io);
    // A damaged row claiming a huge raw length costs no more than the frame declares.
    auto inflated = decompress_frame(frame, kMaxBlobRawLength);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, raw);
    EXPECT_LE(inflated->capacity(), raw.size());
}

}  // namespace
}  // namespace fm::store

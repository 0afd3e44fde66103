#include "store/pack_lease.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "store/blob_jobs.h"
#include "store/cleanup.h"
#include "store/compaction.h"
#include "store/job_wait_internal.h"
#include "store/maintenance_jobs.h"
#include "store/pack_file.h"
#include "store/pack_writer.h"
#include "store/tests/blob_fixture.h"
#include "store/tests/store_fixture.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using testing::Bytes;
constexpr std::uint64_t kMiB = 1'048'576;

std::uint64_t size_of(const std::filesystem::path& p) {
    return std::filesystem::file_size(p);
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A pack file of `size` bytes (sparse).
void make_pack(const std::filesystem::path& dir, bool sealed, std::uint32_t n, std::uint64_t size) {
    const auto p = pack_file_path(dir, sealed, n);
    { std::ofstream(p, std::ios::binary); }
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

class PackWriterTest : public fm::testing::TempDirTest {
  protected:
    std::filesystem::path packs() const { return dir_.path() / "packs"; }
    PackWriter open_writer() {
        auto w = PackWriter::open(packs());
        EXPECT_TRUE(w) << w.error().message();
        return std::move(*w);
    }
    static Expected<PackLocation> append(PackWriter& w, bool sealed, std::size_t n) {
        const Bytes payload(n, 0x5a);
        return w.append(sealed, fm::crypto::Digest32{}, payload);
    }
};

TEST_F(PackWriterTest, PacksArePrivateToTheUser) {
    std::filesystem::create_directories(packs());
    std::filesystem::permissions(packs(), std::filesystem::perms(0755));
    PackWriter w = open_writer();
    EXPECT_EQ(mode_of(packs()), 0700u) << "an older, open directory is closed";
    ASSERT_TRUE(append(w, false, 10));
    ASSERT_TRUE(append(w, true, 10));
    EXPECT_EQ(mode_of(pack_file_path(packs(), false, 0)), 0600u);
    EXPECT_EQ(mode_of(pack_file_path(packs(), true, 0)), 0600u);
}

TEST_F(PackWriterTest, RotationAtTheLimitAndSeparateSequences) {
    std::filesystem::create_directories(packs());
    make_pack(packs(), false, 3, kPackSizeLimit - 56);
    PackWriter w = open_writer();
    // 100 + 40 bytes do not fit: the next number, payload at 40.
    auto first = append(w, false, 100);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->pack, 4u);
    EXPECT_EQ(first->offset, 40u);
    // Sealed packs count on their own, from 0.
    auto sealed = append(w, true, 100);
    EXPECT_EQ(sealed->pack, 0u);
    EXPECT_EQ(sealed->offset, 40u);
    // A record that fits exactly stays.
    make_pack(packs(), false, 9, kPackSizeLimit - 140);
    auto exact = open_writer();
    auto fits = append(exact, false, 100);
    EXPECT_EQ(fits->pack, 9u);
    EXPECT_EQ(fits->offset, kPackSizeLimit - 100);
}

TEST_F(PackWriterTest, ARecordLargerThanALimitGoesAloneIntoAnEmptyPack) {
    PackWriter w = open_writer();
    auto big = append(w, false, 300 * kMiB);
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->pack, 0u);
    EXPECT_EQ(big->offset, 40u);
    EXPECT_EQ(size_of(pack_file_path(packs(), false, 0)), 300 * kMiB + 40);
    auto next = append(w, false, 1);
    EXPECT_EQ(next->pack, 1u);
    EXPECT_EQ(next->offset, 40u);
}

TEST_F(PackWriterTest, ReservationsMoveOffTheCompactedPackAndLease) {
    std::filesystem::create_directories(packs());
    make_pack(packs(), false, 7, 0);
    PackWriter w = open_writer();
    ASSERT_TRUE(append(w, false, 60));  // pack 7 is active, 100 bytes
    make_pack(packs(), false, 5, 0);

    // Compacting the active pack: a new number above it and every file.
    auto moved = w.reserve_region(false, 1000, 7);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->pack(), 8u);
    EXPECT_EQ(moved->offset(), 0u);
    EXPECT_EQ(moved->length(), 1000u);
    EXPECT_EQ(size_of(pack_file_path(packs(), false, 8)), 1000u);

    // Another pack active: the range goes at its end; appends follow it.
    auto second = w.reserve_region(false, 24, 3);
    EXPECT_EQ(second->pack(), 8u);
    EXPECT_EQ(second->offset(), 1000u);
    EXPECT_EQ(w.leases()->count(0, 8), 2u);
    auto after = append(w, false, 1);
    EXPECT_EQ(after->offset, 1024u + 40);

    // A zero length leases the current end and leaves the file alone.
    const auto before = size_of(pack_file_path(packs(), false, 8));
    auto zero = w.reserve_region(false, 0, 3);
    EXPECT_EQ(zero->offset(), before);
    EXPECT_EQ(size_of(pack_file_path(packs(), false, 8)), before);
    EXPECT_EQ(w.leases()->count(0, 8), 3u);

    // Leases give their count back when dropped, once.
    zero->release();
    zero->release();
    EXPECT_EQ(w.leases()->count(0, 8), 2u);
    { PackLease gone = std::move(*moved); }
    EXPECT_EQ(w.leases()->count(0, 8), 1u);
    EXPECT_TRUE(w.leased(false, 8));
    second = fail(CoreError::internal("dropped"));
    EXPECT_FALSE(w.leased(false, 8));
}

TEST_F(PackWriterTest, LargeReservationsRotateOnlyNonEmptyPacks) {
    PackWriter w = open_writer();
    // Empty active pack: granted whole, however long.
    auto whole = w.reserve_region(true, kPackSizeLimit + 1, 99);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->pack(), 0u);
    EXPECT_EQ(whole->offset(), 0u);
    // Now non-empty: the next reservation starts pack 1.
    auto next = w.reserve_region(true, 10, 99);
    EXPECT_EQ(next->pack(), 1u);
    EXPECT_EQ(next->offset(), 0u);
    EXPECT_TRUE(w.leased(true, 0));
    EXPECT_FALSE(w.leased(false, 0)) << "plain and sealed packs are leased apart";
}

class LeaseStoreTest : public testing::StoreTest {};

TEST_F(LeaseStoreTest, ALeasedPackIsNeverRemoved) {
    Store store = open_store();
    auto lease = wait_reply_blocking(reserve_pack_range(store, 64, 999, false));
    ASSERT_TRUE(lease) << lease.error().message();
    const std::uint32_t pack = lease->pack();
    auto try_drop = [&] {
        PackReader* reader = &store.pack_reader();
        return internal::run_job_blocking<bool>(
            store, Durability::normal(), false,
            [reader, pack](WriteCtx& ctx) { return blobs::drop_plain_pack(ctx, reader, pack); });
    };
    auto empty_check = [&] {
        const PackReader* reader = &store.pack_reader();
        return internal::run_job_blocking<bool>(
            store, Durability::normal(), false, [reader, pack](WriteCtx& ctx) {
                return blobs::pack_is_empty(ctx, reader, pack, false);
            });
    };
    EXPECT_FALSE(*empty_check());
    EXPECT_FALSE(*try_drop());
    EXPECT_TRUE(std::filesystem::exists(pack_file_path(store.directory() / "packs", false, pack)));
    lease = fail(CoreError::internal("released"));
    EXPECT_TRUE(*empty_check());
    EXPECT_TRUE(*try_drop());
}

TEST_F(LeaseStoreTest, ACompactionFailingAfterItsReservationReleasesTheLease) {
    Store store = open_store();
    cleanup::CleanupRun run(store);
    // A record too long for a pack header: the reservation succeeds (a sparse
    // range), then writing the header fails.
    cleanup::CompactRecord huge;
    huge.id = 1;
    huge.length = std::int64_t{5} << 30;
    auto r = cleanup::compact_batch(run, false, 999, std::span(&huge, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "blob too large");
    auto packs = list_pack_files(store.directory() / "packs", false);
    ASSERT_TRUE(packs);
    EXPECT_FALSE(packs->empty());
    for (std::uint32_t n : *packs) EXPECT_FALSE(store.pack_leases()->leased(0, n)) << n;
}

}  // namespace
}  // namespace fm::store

// Converting the database between plaintext and encrypted form against real
// SQLCipher files: the round trip keeps every row and blob, leaves no
// plaintext in the directory, survives a SIGKILL at every step, and backs out
// cleanly when stopped or blocked.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/blob_jobs.h"
#include "store/conversion.h"
#include "store/pack_file.h"
#include "store/sealed_form.h"
#include "store/tests/blob_fixture.h"

extern char** environ;

namespace fm::store {
namespace {

using testing::Bytes;

constexpr const char* kChildDirEnv = "FM_CONVERSION_CHILD_DIR";
constexpr const char* kChildStepEnv = "FM_CONVERSION_CHILD_STEP";
constexpr std::string_view kMarker = "ZQXJ-plaintext-marker-7731";

Bytes with_marker(std::size_t n, std::uint32_t seed) {
    Bytes b = testing::random_bytes(n, seed);
    std::copy(kMarker.begin(), kMarker.end(), b.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return b;
}

bool directory_contains_marker(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const Bytes f = testing::read_file(e.path());
        if (std::search(f.begin(), f.end(), kMarker.begin(), kMarker.end()) != f.end()) return true;
    }
    return false;
}

struct Content {
    std::int64_t small = 0, packed = 0;
    Bytes small_bytes = with_marker(2'000, 1), packed_bytes = with_marker(60'000, 2);
};

// 200 rows in table t and two blobs, all carrying the marker.
Content fill(const Store& store) {
    Content c;
    EXPECT_TRUE(testing::exec_job(store, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
    EXPECT_TRUE(testing::exec_job(store,
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                  "WHERE i < 200) INSERT INTO t SELECT i, '" +
                                      std::string(kMarker) + "' || i FROM n"));
    c.small = testing::put_blob(store, c.small_bytes).value();
    c.packed = testing::put_blob(store, c.packed_bytes).value();
    return c;
}

void expect_content(const Store& store, const Content& c) {
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM t"), 200);
    EXPECT_EQ(testing::read_int(
                  store, "SELECT count(*) FROM t WHERE v = '" + std::string(kMarker) + "' || id"),
              200);
    EXPECT_EQ(testing::get_blob(store, c.small)->value(), c.small_bytes);
    EXPECT_EQ(testing::get_blob(store, c.packed)->value(), c.packed_bytes);
}

template <typename T, typename F>
Expected<T> job(const Store& store, F body) {
    return wait_reply_blocking(submit_durable<T>(
        store,
        [body = std::move(body)](WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<T>> {
            auto r = body(ctx);
            if (!r) return std::unexpected(std::move(r.error()));
            return JobStep<T>::done(std::move(*r));
        }));
}

// What the seal pass does for these two blobs: seal them under the data key
// and drop the plain pack.
void seal_blobs(const Store& store, const DataKey& key, const Content& c) {
    auto ps = hash_and_compress(c.small_bytes).value();
    auto pp = hash_and_compress(c.packed_bytes).value();
    std::vector<blobs::SealedSmall> small{
        {c.small, ps.hash,
         crypto::seal(key, crypto::SealBinding::blob(ps.hash), ps.compressed).value()}};
    const std::int64_t offset = testing::read_int(
        store, "SELECT offset FROM blob_pack WHERE id = " + std::to_string(c.packed));
    std::vector<blobs::SealedPacked> packed{
        {c.packed, pp.hash, 0, offset,
         crypto::seal(key, crypto::SealBinding::blob(pp.hash), pp.compressed).value()}};
    EXPECT_EQ(job<std::uint64_t>(
                  store, [small](WriteCtx& ctx) { return blobs::seal_small_blobs(ctx, small); })
                  .value(),
              1u);
    EXPECT_EQ(job<std::uint64_t>(
                  store, [packed](WriteCtx& ctx) { return blobs::seal_packed_blobs(ctx, packed); })
                  .value(),
              1u);
    PackReader* reader = &store.pack_reader();
    store.pack_reader().forget_pack_file(false, 0);
    EXPECT_TRUE(job<bool>(store, [reader](WriteCtx& ctx) {
                    return blobs::drop_plain_pack(ctx, reader, 0);
                }).value());
}

class ConversionTest : public testing::StoreTest {
  protected:
    std::filesystem::path db() const { return store_dir() / "mail.sqlite"; }
    std::filesystem::path leftover() const { return store_dir() / "sqlite.convert"; }
};

TEST_F(ConversionTest, SameKeyChangesNothing) {
    Store store = open_store();
    ASSERT_TRUE(switch_database_key(store, nullptr));
    EXPECT_FALSE(std::filesystem::exists(leftover()));
    EXPECT_FALSE(*lacks_plain_sqlite_header(db()));
}

TEST_F(ConversionTest, RoundTripKeepsEverythingAndLeavesNoPlaintext) {
    auto data_key = testing::make_data_key(5);
    auto db_key = derive_database_key(*data_key);
    Content c;
    std::int64_t version = 0;
    {
        Store store = open_store();
        c = fill(store);
        version = testing::read_int(store, "PRAGMA user_version");
        ASSERT_TRUE(directory_contains_marker(store_dir()));  // the scan can see it
        store.install_data_key(data_key);
        seal_blobs(store, *data_key, c);
        auto idle = read::acquire_reader(store);  // goes back to the pool idle
        idle = fail(writer_stopped_error());
        auto converted = switch_database_key(store, db_key);
        ASSERT_TRUE(converted) << converted.error().message();
        EXPECT_EQ(store.readers().idle_count(), 0u);
        EXPECT_TRUE(*lacks_plain_sqlite_header(db()));
        EXPECT_EQ(store.database_key(), db_key);
        expect_content(store, c);
        EXPECT_EQ(testing::read_int(store, "PRAGMA user_version"), version);
        EXPECT_EQ(testing::read_int(store, "PRAGMA auto_vacuum"), 2);
        ASSERT_TRUE(testing::exec_job(store, "INSERT INTO t VALUES (201, 'after')"));
    }
    EXPECT_FALSE(directory_contains_marker(store_dir()));
    {
        auto reopened = Store::open(store_dir(), data_key);
        ASSERT_TRUE(reopened) << reopened.error().message();
        reopened->install_data_key(data_key);
        EXPECT_EQ(testing::read_int(*reopened, "SELECT count(*) FROM t"), 201);
        ASSERT_TRUE(testing::exec_job(*reopened, "DELETE FROM t WHERE id = 201"));
        expect_content(*reopened, c);
        auto back = switch_database_key(*reopened, nullptr);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_FALSE(*lacks_plain_sqlite_header(db()));
        EXPECT_EQ(reopened->database_key(), nullptr);
        expect_content(*reopened, c);
    }
    auto plain = Store::open(store_dir(), nullptr);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(testing::read_int(*plain, "SELECT count(*) FROM t"), 200);
}

TEST_F(ConversionTest, StopDuringExportRemovesTheTarget) {
    Store store = open_store();
    fill(store);
    auto r = switch_database_key(store, derive_database_key(*testing::make_data_key(6)),
                                 [&](ConversionStep step) {
                                     if (step == ConversionStep::WalEmptied)
                                         store.raise_stop_flag();
                                 });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(leftover()));
    EXPECT_FALSE(std::filesystem::exists(store_dir() / "sqlite.convert-journal"));
    EXPECT_FALSE(*lacks_plain_sqlite_header(db()));
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM t"), 200);
}

TEST_F(ConversionTest, LeftoverIsRemovedAtOpen) {
    { Store store = open_store(); }
    testing::write_file(leftover(), Bytes(100, 1));
    testing::write_file(store_dir() / "sqlite.convert-journal", Bytes(10, 1));
    Store store = open_store();
    EXPECT_FALSE(std::filesystem::exists(leftover()));
    EXPECT_FALSE(std::filesystem::exists(store_dir() / "sqlite.convert-journal"));
}

TEST_F(ConversionTest, ReaderHoldingTheWalBlocksTheConversion) {
    Store store = open_store();
    fill(store);
    auto reader = read::acquire_reader(store);
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->exec("BEGIN; SELECT count(*) FROM t;"));
    ASSERT_TRUE(testing::exec_job(store, "INSERT INTO t VALUES (500, 'x')"));
    auto r = switch_database_key(store, derive_database_key(*testing::make_data_key(7)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a reader kept the WAL from being emptied");
    ASSERT_TRUE((*reader)->exec("COMMIT"));
    EXPECT_FALSE(*lacks_plain_sqlite_header(db()));
    EXPECT_TRUE(testing::exec_job(store, "INSERT INTO t VALUES (501, 'y')"));
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM t"), 202);
}

// Once the seal pass has dropped every plain pack, a later plain blob starts
// a new 0.pack; reads must reach that file, not a handle of the deleted one.
TEST_F(ConversionTest, DroppedPlainPackIsNotReadThroughAStaleHandle) {
    Store store = open_store();
    const Bytes first = testing::random_bytes(60'000, 11);
    const std::int64_t sealed_id = testing::put_blob(store, first).value();
    ASSERT_EQ(testing::get_blob(store, sealed_id)->value(), first);  // caches 0.pack

    auto key = testing::make_data_key(9);
    store.install_data_key(key);
    auto prepared = hash_and_compress(first).value();
    std::vector<blobs::SealedPacked> packed{
        {sealed_id, prepared.hash, 0,
         testing::read_int(store,
                           "SELECT offset FROM blob_pack WHERE id = " + std::to_string(sealed_id)),
         crypto::seal(*key, crypto::SealBinding::blob(prepared.hash), prepared.compressed)
             .value()}};
    ASSERT_EQ(job<std::uint64_t>(
                  store, [packed](WriteCtx& ctx) { return blobs::seal_packed_blobs(ctx, packed); })
                  .value(),
              1u);
    PackReader* reader = &store.pack_reader();
    ASSERT_TRUE(job<bool>(store, [reader](WriteCtx& ctx) {
                    return blobs::drop_plain_pack(ctx, reader, 0);
                }).value());

    store.install_data_key(nullptr);  // plain storage chosen again
    const Bytes second = testing::random_bytes(60'000, 12);
    const std::int64_t plain_id = testing::put_blob(store, second).value();
    EXPECT_EQ(testing::read_int(store, "SELECT pack * 10 + enc FROM blob_pack WHERE id = " +
                                           std::to_string(plain_id)),
              0);
    auto read = testing::get_blob(store, plain_id);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->value(), second);
}

// When the swap fails and the writer cannot be reopened either, the caller
// hears of the reopen failure: the writer no longer reaches the file.
TEST_F(ConversionTest, FailedSwapAndReopenReportsTheReopenError) {
    Store store = open_store();
    fill(store);
    auto r = switch_database_key(store, derive_database_key(*testing::make_data_key(8)),
                                 [&](ConversionStep step) {
                                     if (step != ConversionStep::WriterReleased) return;
                                     std::filesystem::remove(leftover());
                                     testing::write_file(db(), Bytes(4096, 0x5a));
                                 });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_TRUE(r.error().message().starts_with("sqlite: ")) << r.error().message();
}

// Child of SurvivesKillAtEveryStep: converts and dies at the given step.
TEST(ConversionCrash, Child) {
    const char* dir = std::getenv(kChildDirEnv);
    const char* step = std::getenv(kChildStepEnv);
    if (dir == nullptr || step == nullptr) GTEST_SKIP() << "runs only as a child";
    const auto kill_at = static_cast<ConversionStep>(std::atoi(step));
    auto data_key = testing::make_data_key(9);
    auto store = Store::open(dir, data_key);
    if (!store) std::_Exit(3);
    store->install_data_key(data_key);
    const bool to_plain = store->database_key() != nullptr;
    auto r = switch_database_key(*store, to_plain ? nullptr : derive_database_key(*data_key),
                                 [&](ConversionStep s) {
                                     if (s == kill_at) ::kill(::getpid(), SIGKILL);
                                 });
    std::_Exit(r ? 0 : 4);
}

TEST(ConversionCrash, SurvivesKillAtEveryStep) {
    const std::string filter = "--gtest_filter=ConversionCrash.Child";
    for (int step = 0; step <= static_cast<int>(ConversionStep::WriterReopened); ++step) {
        for (bool start_encrypted : {false, true}) {
            SCOPED_TRACE("step " + std::to_string(step) +
                         (start_encrypted ? " from encrypted" : ""));
            fm::testing::TempDir dir;
            const auto store_dir = dir.path() / "store";
            auto data_key = testing::make_data_key(9);
            Content c;
            {
                auto store = Store::open(store_dir, nullptr);
                ASSERT_TRUE(store);
                c = fill(*store);
                if (start_encrypted) {
                    ASSERT_TRUE(switch_database_key(*store, derive_database_key(*data_key)));
                }
            }
            const std::string dir_env = std::string(kChildDirEnv) + "=" + store_dir.string();
            const std::string step_env = std::string(kChildStepEnv) + "=" + std::to_string(step);
            std::vector<char*> env;
            for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
            env.push_back(const_cast<char*>(dir_env.c_str()));
            env.push_back(const_cast<char*>(step_env.c_str()));
            env.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            std::string exe = "/proc/self/exe";
            std::string arg = filter;
            char* argv[] = {exe.data(), arg.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
            posix_spawn_file_actions_destroy(&actions);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

            auto store = Store::open(store_dir, data_key);
            ASSERT_TRUE(store) << store.error().message();
            EXPECT_FALSE(std::filesystem::exists(store_dir / "sqlite.convert"));
            expect_content(*store, c);
            {
                auto reader = read::acquire_reader(*store);
                ASSERT_TRUE(reader);
                auto check = (*reader)->prepare("PRAGMA integrity_check");
                ASSERT_TRUE(check && *check->step());
                EXPECT_EQ(check->text(0), "ok");
            }
            // And the conversion can be finished afterwards.
            const bool encrypted = *lacks_plain_sqlite_header(store_dir / "mail.sqlite");
            auto finished =
                switch_database_key(*store, encrypted ? nullptr : derive_database_key(*data_key));
            ASSERT_TRUE(finished) << finished.error().message();
            expect_content(*store, c);
        }
    }
}

}  // namespace
}  // namespace fm::store

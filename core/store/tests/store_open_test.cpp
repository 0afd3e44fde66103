#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "store/store.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::make_data_key;
using testing::read_int;
using testing::StoreTest;

int thread_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Makes an encrypted store directory under `key` with one row in it.
void make_encrypted(const std::filesystem::path& dir, const DataKey& key) {
    std::filesystem::create_directories(dir);
    auto db_key = derive_database_key(key);
    auto c = Connection::open((dir / "mail.sqlite").string(),
                              OpenFlags::kReadWrite | OpenFlags::kCreate);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(apply_database_key(*c, db_key->text()).has_value());
    ASSERT_TRUE(c->exec("CREATE TABLE marker(x); INSERT INTO marker VALUES (1);").has_value());
}

TEST_F(StoreTest, OpenCreatesAPlainStoreEvenWithADataKey) {
    {
        Store store = open_store(make_data_key(3));
        EXPECT_TRUE(std::filesystem::exists(store_dir() / "store.lock"));
        EXPECT_TRUE(std::filesystem::is_directory(store_dir() / "packs"));
        EXPECT_EQ(store.database_key(), nullptr);
        EXPECT_EQ(read_int(store, "PRAGMA user_version"), 49);
    }
    auto plain = lacks_plain_sqlite_header(store_dir() / "mail.sqlite");
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(*plain);
}

TEST_F(StoreTest, EncryptedStoreOpensWithItsKeyOnly) {
    auto key = make_data_key(9);
    make_encrypted(store_dir(), *key);
    {
        auto no_key = Store::open(store_dir(), nullptr);
        ASSERT_FALSE(no_key.has_value());
        EXPECT_EQ(no_key.error().code(), ErrorCode::DataLocked);
        EXPECT_EQ(no_key.error().message(), "data key not loaded");
    }
    {
        auto wrong = Store::open(store_dir(), make_data_key(10));
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().code(), ErrorCode::DataUnreadable);
        EXPECT_EQ(wrong.error().message(), "the database key does not open the database");
    }
    Store store = open_store(key);
    ASSERT_NE(store.database_key(), nullptr);
    EXPECT_EQ(read_int(store, "SELECT count(*) FROM marker"), 1);
    ASSERT_TRUE(exec_job(store, "INSERT INTO marker VALUES (2)").has_value());
    EXPECT_EQ(read_int(store, "SELECT count(*) FROM marker"), 2);
}

TEST_F(StoreTest, BrokenDatabaseFilesGiveCodedErrors) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string header("SQLite format 3\0", 16);
    const Case cases[] = {
        {"garbage", std::string(4096, '\x5a')},
        {"truncated header", header + std::string(20, '\0')},
        {"header then garbage", header + std::string(8192, '\x7f')},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(store_dir());
        std::filesystem::create_directories(store_dir());
        std::ofstream(store_dir() / "mail.sqlite", std::ios::binary) << c.bytes;
        for (auto key : {make_data_key(1), std::shared_ptr<const DataKey>()}) {
            auto r = Store::open(store_dir(), key);
            ASSERT_FALSE(r.has_value()) << c.name;
            const auto code = r.error().code();
            EXPECT_TRUE(code == ErrorCode::Internal || code == ErrorCode::DataLocked ||
                        code == ErrorCode::DataUnreadable)
                << c.name << ": " << r.error().message();
            EXPECT_FALSE(r.error().message().empty());
        }
    }
}

TEST_F(StoreTest, NewerSchemaIsRefused) {
    std::filesystem::create_directories(store_dir());
    {
        auto c = Connection::open((store_dir() / "mail.sqlite").string(),
                                  OpenFlags::kReadWrite | OpenFlags::kCreate);
        ASSERT_TRUE(c->exec("PRAGMA user_version = 50").has_value());
    }
    auto r = Store::open(store_dir(), nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "database schema 50 is newer than supported 49");
}

TEST_F(StoreTest, SecondOpenWaitsThreeSecondsThenFailsWithoutLeavingAThread) {
    Store first = open_store();
    const int threads_before = thread_count();
    const auto start = std::chrono::steady_clock::now();
    auto second = Store::open(store_dir(), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code(), ErrorCode::Io);
    EXPECT_EQ(second.error().message(), "the store is open elsewhere");
    const auto* reason = second.error().param("reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(std::get<std::string>(*reason), "in_use");
    EXPECT_GE(waited, std::chrono::milliseconds(2990));
    EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(StoreTest, SecondOpenSucceedsWhenTheFirstClosesInTime) {
    auto first = std::make_unique<Store>(open_store());
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.reset();
    });
    auto second = Store::open(store_dir(), nullptr);
    closer.join();
    EXPECT_TRUE(second.has_value()) << second.error().message();
}

TEST_F(StoreTest, ReopenRightAfterCloseDoesNotWait) {
    { Store s = open_store(); }
    const auto start = std::chrono::steady_clock::now();
    { Store s = open_store(); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(StoreTest, SubmittingAfterTheWriterEndedAnswersStoppedAtOnce) {
    Store store = open_store();
    store.send_writer_stop();
    store.join_writer();
    EXPECT_TRUE(store.writer_finished());
    auto r = exec_job(store, "SELECT 1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(r.error().message(), "store writer stopped");
    EXPECT_TRUE(r.error().params().empty());
}

TEST_F(StoreTest, WriterThreadCarriesItsTruncatedName) {
    auto names = [] {
        std::set<std::string> out;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            out.insert(name);
        }
        return out;
    };
    {
        Store store = open_store();
        // The writer names itself once it runs, which may be just after open returns.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!names().contains("veravode-store-") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(names().contains("veravode-store-"));
    }
    EXPECT_FALSE(names().contains("veravode-store-")) << "the writer ends with the last handle";
}

TEST_F(StoreTest, StartupResetsInterruptedWork) {
    {
        Store store = open_store();
        ASSERT_TRUE(
            exec_job(store,
                     "INSERT INTO pending_op(account_id, kind, payload_json, created_at, state) "
                     "VALUES (1, 1, '{}', 0, 1);"
                     "INSERT INTO draft(id, account_id, identity_id, message_id_hdr, created_at, "
                     "updated_at, outbox_state, submitted_blob) VALUES "
                     "(1, 1, 1, '<a>', 0, 0, 2, NULL), (2, 1, 1, '<b>', 0, 0, 2, 7);")
                .has_value());
    }
    Store store = open_store();
    EXPECT_EQ(read_int(store, "SELECT count(*) FROM pending_op WHERE state != 0"), 0);
    EXPECT_EQ(read_int(store, "SELECT outbox_state * 1000 + error_code FROM draft WHERE id = 1"),
              3405);
    EXPECT_EQ(read_int(store, "SELECT outbox_state FROM draft WHERE id = 2"), 2);
}

TEST_F(StoreTest, DataKeySlotSwapsAndOldReferencesKeepWorking) {
    Store store = open_store();
    EXPECT_EQ(store.current_data_key(), nullptr);
    auto first = make_data_key(1);
    store.install_data_key(first);
    auto held = store.current_data_key();
    store.install_data_key(make_data_key(2));
    EXPECT_EQ(held->key_id(), first->key_id());
    EXPECT_NE(store.current_data_key()->key_id(), first->key_id());
}

// A job may hold the last Store copy; it is then freed on the writer thread,
// which cannot join itself. The writer finishes its queue on its own and the
// directory lock is released only after it has ended.
TEST_F(StoreTest, LastStoreDroppedOnTheWriterThreadEndsTheWriterCleanly) {
    std::promise<void> go;
    ReplyReceiver<int> rx = [&] {
        Store store = open_store();
        return submit_job<int>(
            store, Durability::normal(), false,
            [copy = store, released = go.get_future().share()](
                WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<int>> {
                released.wait();
                if (auto r = ctx.conn.exec("INSERT INTO saved_view(name, query, position) "
                                           "VALUES ('kept', '{}', 0)");
                    !r)
                    return std::unexpected(std::move(r.error()));
                return JobStep<int>::done(7);
            });
    }();
    go.set_value();
    auto answer = wait_reply_blocking(std::move(rx));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(*answer, 7);
    Store again = open_store();
    EXPECT_EQ(read_int(again, "SELECT count(*) FROM saved_view WHERE name = 'kept'"), 1);
}

}  // namespace
}  // namespace fm::store

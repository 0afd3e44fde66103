// The seal-state reads, the choice of form, the file sync and the refresh of
// "protection.json" against real stores in a temp directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "store/protection_file.h"
#include "store/seal_reads.h"
#include "store/sealed_form.h"
#include "store/store.h"
#include "store/store_files.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::read_int;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

class ProtectionRefreshTest : public testing::StoreTest {
  protected:
    Store& store() {
        if (!store_) store_.emplace(open_store());
        return *store_;
    }
    void sql(const std::string& text) {
        auto r = exec_job(store(), text);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    }
    std::filesystem::path record() const { return store_dir() / "protection.json"; }
    std::optional<Store> store_;
};

TEST_F(ProtectionRefreshTest, SealStateReads) {
    // A fresh store: no key, no recovery, nothing sealed.
    auto fresh = read::seal_state(store());
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(*fresh, SealStatus{});
    EXPECT_EQ(read::recovery_blob(store()).value(), std::nullopt);

    // A recovery time without recovery data reports no time; a 15-byte key
    // id counts as not recorded.
    sql("UPDATE seal_state SET key_id = zeroblob(15), recovery_at = 77 WHERE id = 1");
    auto odd = read::seal_state(store()).value();
    EXPECT_FALSE(odd.key_id_recorded);
    EXPECT_EQ(odd.sealed_key_id, std::nullopt);
    EXPECT_EQ(odd.recovery_at, std::nullopt);

    sql("UPDATE seal_state SET key_id = x'0aff0000000000000000000000000001', "
        "recovery = x'c0ffee' WHERE id = 1");
    auto full = read::seal_state(store()).value();
    EXPECT_TRUE(full.key_id_recorded);
    ASSERT_TRUE(full.sealed_key_id);
    EXPECT_EQ(crypto::key_id_hex(*full.sealed_key_id), "0aff0000000000000000000000000001");
    EXPECT_EQ(full.recovery_at, 77);
    EXPECT_FALSE(full.key_loaded);
    EXPECT_EQ(read::recovery_blob(store()).value(), (std::vector<std::uint8_t>{0xc0, 0xff, 0xee}));

    store().install_data_key(testing::make_data_key(4));
    EXPECT_TRUE(read::seal_state(store()).value().key_loaded);

    // No row at all reads like a fresh store.
    sql("DELETE FROM seal_state");
    EXPECT_EQ(read::recovery_blob(store()).value(), std::nullopt);
    EXPECT_FALSE(read::seal_state(store()).value().key_id_recorded);
}

TEST_F(ProtectionRefreshTest, TheChoiceOfFormIsRecorded) {
    for (bool plaintext : {true, false}) {
        auto r = wait_reply_blocking(
            submit_durable<std::monostate>(store(), seal::record_plaintext_choice(plaintext)));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(read_int(store(), "SELECT plaintext_chosen FROM seal_state WHERE id = 1"),
                  plaintext ? 1 : 0);
    }
}

TEST_F(ProtectionRefreshTest, FsyncPath) {
    (void)store();
    EXPECT_TRUE(fsync_path(store_dir() / "mail.sqlite"));
    EXPECT_TRUE(fsync_path(store_dir()));
    auto missing = fsync_path(store_dir() / "nothing-here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
    EXPECT_EQ(missing.error().message(), "io: No such file or directory");
}

TEST_F(ProtectionRefreshTest, WritesTheRecordOnceAndOnlyWhenItChanges) {
    // Both members null, and the file is created.
    ASSERT_TRUE(write_protection_file(store()));
    EXPECT_EQ(slurp(record()), "{\n  \"key_id\": null,\n  \"recovery\": null\n}");
    const ino_t first = inode_of(record());
    // Equal values: nothing written (a rename would give a new inode).
    ASSERT_TRUE(write_protection_file(store()));
    EXPECT_EQ(inode_of(record()), first);

    // An empty recovery value is the empty string, not null.
    sql("UPDATE seal_state SET key_id = x'000102030405060708090a0b0c0d0e0f', recovery = x'' "
        "WHERE id = 1");
    ASSERT_TRUE(write_protection_file(store()));
    EXPECT_EQ(slurp(record()),
              "{\n  \"key_id\": \"000102030405060708090a0b0c0d0e0f\",\n  \"recovery\": \"\"\n}");
    EXPECT_NE(inode_of(record()), first);

    sql("UPDATE seal_state SET recovery = x'00ABff' WHERE id = 1");
    ASSERT_TRUE(write_protection_file(store()));
    auto back = read_protection_file(store_dir()).value();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recovery, "00abff");
    EXPECT_FALSE(std::filesystem::exists(store_dir() / "protection.json.tmp"));
}

TEST_F(ProtectionRefreshTest, AnUnreadableRecordStopsTheRefreshAndStays) {
    (void)store();
    for (const std::string& bad : {std::string(), std::string("{\n  \"key_id\": \"00")}) {
        SCOPED_TRACE(bad);
        {
            std::ofstream out(record(), std::ios::binary | std::ios::trunc);
            out << bad;
        }
        auto r = write_protection_file(store());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), ErrorCode::Internal);
        EXPECT_TRUE(r.error().message().starts_with("protection.json: ")) << r.error().message();
        EXPECT_EQ(slurp(record()), bad);
    }
}

TEST_F(ProtectionRefreshTest, AFailedWriteLeavesTheOldRecord) {
    ASSERT_TRUE(write_protection_file(store()));
    const std::string before = slurp(record());
    sql("UPDATE seal_state SET recovery = x'01' WHERE id = 1");
    // The temporary name is taken by a directory: the write fails before the
    // rename.
    std::filesystem::create_directory(store_dir() / "protection.json.tmp");
    auto r = write_protection_file(store());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    EXPECT_EQ(r.error().message(), "io: Is a directory");
    EXPECT_EQ(slurp(record()), before);
}

}  // namespace
}  // namespace fm::store

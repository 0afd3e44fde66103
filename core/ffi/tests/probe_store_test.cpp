// The store probe against real SQLCipher files, and the protection record it
// reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ffi/probe_store.h"
#include "store/protection_file.h"
#include "store/sqlite.h"
#include "support/temp_dir.h"

namespace fm::ffi {
namespace {

using fm::testing::TempDirTest;

constexpr std::string_view kKeyId = "00112233445566778899aabbccddeeff";

void make_database(const std::filesystem::path& dir, bool encrypted) {
    auto conn = store::Connection::open((dir / "mail.sqlite").string(),
                                        store::OpenFlags::kReadWrite | store::OpenFlags::kCreate);
    ASSERT_TRUE(conn) << conn.error().message();
    if (encrypted) {
        ASSERT_TRUE(conn->exec("PRAGMA key = 'probe test key'"));
    }
    ASSERT_TRUE(conn->exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);"));
}

class ProbeStoreTest : public TempDirTest {
  protected:
    Result<std::optional<FfiDatabaseLock>> probe() { return probe_store(dir_.path().string()); }
};

TEST_F(ProbeStoreTest, NoSealedStoreAnswersNone) {
    // A data directory that does not exist at all, an empty one, a plaintext
    // database, and database files too short to hold a header.
    auto missing = probe_store((dir_ / "nowhere").string());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    auto empty = probe();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());

    for (std::string_view head : {std::string_view(""), std::string_view("0123456789abcde")}) {
        dir_.write("mail.sqlite", head);
        auto r = probe();
        ASSERT_TRUE(r) << head;
        EXPECT_FALSE(r->has_value()) << head;
    }

    std::filesystem::remove(dir_ / "mail.sqlite");
    make_database(dir_.path(), false);
    dir_.write("protection.json", "not json at all");  // never read for a plain store
    auto plain = probe();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_value());
}

TEST_F(ProbeStoreTest, SealedStoreAnswersItsLock) {
    make_database(dir_.path(), true);
    const std::string upper = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        std::string record;
        bool has_recovery;
    };
    const Case cases[] = {
        {R"({"key_id":")" + std::string(kKeyId) + R"(","recovery":null})", false},
        {R"({"key_id":")" + upper + R"(","recovery":"0aff"})", true},
        {R"(["00112233445566778899aabbccddeeff", "0aFF"])", true},
        {R"({"key_id":")" + std::string(kKeyId) + R"("})", false},
        {R"({"key_id":")" + std::string(kKeyId) + R"(","recovery":"0af"})", false},
        {R"({"key_id":")" + std::string(kKeyId) + R"(","recovery":"zz"})", false},
        // A "+" and one digit is no hexadecimal pair.
        {R"({"key_id":")" + std::string(kKeyId) + R"(","recovery":"+a"})", false},
    };
    for (const auto& c : cases) {
        dir_.write("protection.json", c.record);
        auto r = probe();
        ASSERT_TRUE(r) << c.record << ": " << r.error().detail;
        ASSERT_TRUE(r->has_value()) << c.record;
        EXPECT_EQ((*r)->key_id, kKeyId) << c.record;
        EXPECT_EQ((*r)->has_recovery, c.has_recovery) << c.record;
    }
}

TEST_F(ProbeStoreTest, SealedStoreWithoutUsableRecordIsUnreadable) {
    make_database(dir_.path(), true);
    const std::string bad_ids[] = {
        "",  // no record at all
        R"({"recovery":"0aff"})",
        R"({"key_id":null})",
        R"({"key_id":"00112233445566778899aabbccddeef"})",    // 31 digits
        R"({"key_id":"00112233445566778899aabbccddeeff0"})",  // 33 digits
        R"({"key_id":"00112233445566778899aabbccddeefg"})",
        R"({"key_id":"+0112233445566778899aabbccddeeff"})",
        R"({"key_id":"0011223344556677\u00e4899aabbccddee"})",
    };
    for (const auto& record : bad_ids) {
        if (record.empty()) {
            std::filesystem::remove(dir_ / "protection.json");
        } else {
            dir_.write("protection.json", record);
        }
        auto r = probe();
        ASSERT_FALSE(r) << record;
        EXPECT_EQ(r.error().code, ErrorCode::DataUnreadable) << record;
        EXPECT_EQ(r.error().key, "error.data_unreadable");
        EXPECT_EQ(r.error().detail, "an encrypted database without its protection record");
    }
}

TEST_F(ProbeStoreTest, BrokenRecordAndUnreadableFilesFail) {
    make_database(dir_.path(), true);
    dir_.write("protection.json", "{\"key_id\": 12}");
    auto wrong_type = probe();
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().code, ErrorCode::Internal);
    EXPECT_EQ(wrong_type.error().detail.rfind("protection.json: invalid type", 0), 0u)
        << wrong_type.error().detail;
    EXPECT_NE(wrong_type.error().detail.find("line 1 column"), std::string::npos);

    dir_.write("protection.json", "\x01\x02garbage");
    auto garbage = probe();
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().code, ErrorCode::Internal);

    if (::geteuid() != 0) {  // root reads through any mode
        ::chmod((dir_ / "protection.json").c_str(), 0);
        auto denied = probe();
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().code, ErrorCode::Io);
        EXPECT_EQ(denied.error().detail.rfind("io: ", 0), 0u);
    }

    // "mail.sqlite" that is a directory cannot be read as a file.
    std::filesystem::remove(dir_ / "mail.sqlite");
    std::filesystem::create_directory(dir_ / "mail.sqlite");
    auto dir_db = probe();
    ASSERT_FALSE(dir_db);
    EXPECT_EQ(dir_db.error().code, ErrorCode::Io);
}

// The record reader on its own: forms accepted and refused.
TEST(ProtectionFile, ParsesRecordForms) {
    using store::parse_protection;
    using store::Protection;
    struct Case {
        std::string_view text;
        std::optional<Protection> want;  // none: a parse failure
    };
    const Case cases[] = {
        {R"({"key_id":null})", Protection{}},
        {R"({})", Protection{}},
        {R"({"recovery":"ab","extra":[1,2,{"x":null}]})", Protection{std::nullopt, "ab"}},
        {R"(  ["k", null]  )", Protection{"k", std::nullopt}},
        {R"(["k"])", std::nullopt},
        {R"(["k", "r", "x"])", std::nullopt},
        {R"({"key_id":"a"} {"key_id":"b"})", std::nullopt},
        {R"({"key_id":"a","key_id":"b"})", std::nullopt},
        {R"("text")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_protection(c.text);
        if (c.want) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().message();
            EXPECT_EQ(*r, *c.want) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().code(), ErrorCode::Internal);
            EXPECT_EQ(r.error().message().rfind("protection.json: ", 0), 0u) << r.error().message();
        }
    }
    auto dup = parse_protection(R"({"key_id":"a","key_id":"b"})");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("duplicate field `key_id`"), std::string::npos)
        << dup.error().message();
}

TEST_F(ProbeStoreTest, MissingRecordFileReadsAsNone) {
    auto r = store::read_protection_file(dir_.path());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    dir_.write("protection.json", R"({"key_id":"x","recovery":"y"})");
    auto present = store::read_protection_file(dir_.path());
    ASSERT_TRUE(present);
    ASSERT_TRUE(present->has_value());
    EXPECT_EQ(**present, (store::Protection{"x", "y"}));
}

}  // namespace
}  // namespace fm::ffi

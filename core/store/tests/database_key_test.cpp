#include "store/database_key.h"

#include <gtest/gtest.h>

#include "store/tests/store_fixture.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using testing::make_data_key;

TEST(DatabaseKey, TextIsRawKeySyntax) {
    for (std::uint8_t fill : {0x00, 0xff, 0x42}) {
        auto key = derive_database_key(*make_data_key(fill));
        const std::string& t = key->text();
        ASSERT_EQ(t.size(), 67u);
        EXPECT_EQ(t.substr(0, 2), "x'");
        EXPECT_EQ(t.back(), '\'');
        EXPECT_EQ(t.substr(2, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    }
}

TEST(DatabaseKey, DerivationIsStableAndSensitive) {
    auto a = derive_database_key(*make_data_key(7));
    auto b = derive_database_key(*make_data_key(7));
    EXPECT_EQ(a->text(), b->text());
    EXPECT_TRUE(a->same_key(*b));
    std::array<std::uint8_t, 32> secret{};
    secret.fill(7);
    secret[31] ^= 1;
    DataKey flipped(secret, make_data_key(7)->key_id());
    auto c = derive_database_key(flipped);
    EXPECT_NE(a->text(), c->text());
    EXPECT_EQ(kDatabaseKeyContext.size(), 34u);
}

TEST(DatabaseKey, ProbeTellsPlainFromEncrypted) {
    fm::testing::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool encrypted;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"short", "SQLite", false},
        {"fifteen", std::string(15, 'x'), false},
        {"plain", std::string("SQLite format 3\0tail", 20), false},
        {"garbage", std::string(16, 'x'), true},
        {"almost", std::string("SQLite format 3\1", 16), true},
    };
    for (const Case& c : cases) {
        auto path = dir.write(c.name, c.bytes);
        auto r = lacks_plain_sqlite_header(path);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(*r, c.encrypted) << c.name;
    }
    auto missing = lacks_plain_sqlite_header(dir / "missing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(*missing);
    auto unreadable = lacks_plain_sqlite_header(dir.path());  // a directory
    EXPECT_FALSE(unreadable.has_value());
}

TEST(DatabaseKey, WrongKeyIsDataUnreadable) {
    fm::testing::TempDir dir;
    const auto path = (dir / "x.sqlite").string();
    auto right = derive_database_key(*make_data_key(1));
    {
        auto c = Connection::open(path, OpenFlags::kReadWrite | OpenFlags::kCreate);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(apply_database_key(*c, right->text()).has_value());
        ASSERT_TRUE(c->exec("CREATE TABLE t(x)").has_value());
    }
    auto c = Connection::open(path, OpenFlags::kReadWrite);
    ASSERT_TRUE(c.has_value());
    auto wrong = derive_database_key(*make_data_key(2));
    ::testing::internal::CaptureStderr();
    auto r = apply_database_key(*c, wrong->text());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "SQLCipher's own log stays silent";
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::DataUnreadable);
    EXPECT_EQ(r.error().message(), "the database key does not open the database");
}

TEST(DatabaseKey, ConversionLeftoversAreRemoved) {
    fm::testing::TempDir dir;
    dir.write("sqlite.convert", "x");
    dir.write("sqlite.convert-journal", "y");
    ASSERT_TRUE(remove_conversion_leftovers(dir.path()).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "sqlite.convert"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sqlite.convert-journal"));
    EXPECT_TRUE(remove_conversion_leftovers(dir.path()).has_value());
}

}  // namespace
}  // namespace fm::store

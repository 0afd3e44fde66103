#include "crypto/secure.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace fm::crypto {
namespace {

TEST(Secure, SecretKeyChecksSizeAndMovesLeaveZeros) {
    for (std::size_t len : {0, 16, 31, 33}) {
        auto r = SecretKey::from_bytes(std::vector<std::uint8_t>(len, 1));
        ASSERT_FALSE(r) << len;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
    }
    auto key = SecretKey::from_bytes(std::vector<std::uint8_t>(32, 0x5a));
    ASSERT_TRUE(key);
    SecretKey copy = key->clone();
    EXPECT_TRUE(copy == *key);
    SecretKey moved = std::move(*key);
    EXPECT_TRUE(moved == copy);
    EXPECT_EQ(key->array(), (std::array<std::uint8_t, 32>{}));  // NOLINT(bugprone-use-after-move)
}

TEST(Secure, SecretBytesClearAndMove) {
    SecretBytes s(std::vector<std::uint8_t>{1, 2, 3});
    SecretBytes t = std::move(s);
    EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(t.size(), 3u);
    SecretBytes u = t.clone();
    EXPECT_TRUE(u == t);
    u.clear();
    EXPECT_TRUE(u.empty());
    EXPECT_FALSE(u == t);
}

TEST(Secure, SecureZeroAndConstantTimeEqual) {
    std::vector<std::uint8_t> buf(100, 0xff);
    secure_zero(buf);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(100, 0));
    secure_zero(nullptr, 0);
    std::vector<std::uint8_t> a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 4}, d = {1, 2};
    EXPECT_TRUE(constant_time_equal(a, b));
    EXPECT_FALSE(constant_time_equal(a, c));
    EXPECT_FALSE(constant_time_equal(a, d));
    EXPECT_TRUE(constant_time_equal({}, {}));
}

TEST(Secure, RandomBytesFillAndDiffer) {
    std::set<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 8; ++i) {
        auto r = random_bytes(32);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 32u);
        seen.insert(*r);
    }
    EXPECT_EQ(seen.size(), 8u);
    auto empty = random_bytes(0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto a = SecretKey::generate(), b = SecretKey::generate();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(*a == *b);
}

}  // namespace
}  // namespace fm::crypto

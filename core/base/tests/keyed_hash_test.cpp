#include "base/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace fm {
namespace {

HashKey reference_key() {
    // Bytes 00..0f, read little-endian, as in the SipHash paper.
    return HashKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
}

std::string counting_bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST(KeyedHash, MatchesTheReferenceVectors) {
    struct Case {
        std::size_t length;
        std::uint64_t hash;
    };
    constexpr Case cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(siphash24(reference_key(), counting_bytes(c.length)), c.hash) << c.length;
    // An integer hashes as its eight little-endian bytes.
    EXPECT_EQ(siphash24(reference_key(), std::uint64_t{0x0706050403020100ULL}),
              siphash24(reference_key(), counting_bytes(8)));
}

TEST(KeyedHash, KeysAreRandomAndTheProcessKeyIsStable) {
    const HashKey a = fresh_hash_key();
    const HashKey b = fresh_hash_key();
    EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
    EXPECT_EQ(&process_hash_key(), &process_hash_key());
    EXPECT_NE(KeyedHash(a)("mail"), KeyedHash(b)("mail"));
    EXPECT_EQ(KeyedHash()("mail"), KeyedHash(process_hash_key())(std::string("mail")));
}

TEST(KeyedHash, ServesUnorderedContainersWithStringViewLookup) {
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> set;
    set.insert("cid:a@b");
    EXPECT_TRUE(set.contains(std::string_view("cid:a@b")));
    EXPECT_FALSE(set.contains(std::string_view("cid:a@c")));
}

}  // namespace
}  // namespace fm

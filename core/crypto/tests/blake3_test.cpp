#include "crypto/blake3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/tests/test_bytes.h"

namespace fm::crypto {
namespace {

using testing::as_bytes;
using testing::to_hex;

struct Vector {
    std::size_t length;
    const char* hash;  // 131 bytes of extended output
    const char* keyed;
    const char* derived;
};

constexpr Vector kVectors[] = {
#include "crypto/tests/blake3_vectors.inc"
};

constexpr std::string_view kKey = "whats the Elvish word for friend";
constexpr std::string_view kContext = "BLAKE3 2019-12-27 16:29:52 test vectors context";

std::vector<std::uint8_t> pattern(std::size_t length) {
    std::vector<std::uint8_t> input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    return input;
}

Key32 test_key() {
    Key32 key;
    std::memcpy(key.data(), kKey.data(), key.size());
    return key;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Blake3, OneShotMatchesB3sumInAllModes) {
    ASSERT_EQ(kKey.size(), 32u);
    for (const auto& v : kVectors) {
        auto input = pattern(v.length);
        std::string_view short_hash(v.hash, 64);
        EXPECT_EQ(to_hex(blake3_hash(std::span<const std::uint8_t>(input))), short_hash)
            << v.length;
        EXPECT_EQ(to_hex(blake3_hash(as_text(input))), short_hash) << v.length;
        EXPECT_EQ(to_hex(blake3_keyed_hash(test_key(), as_text(input))), v.keyed) << v.length;
        EXPECT_EQ(to_hex(blake3_keyed_hash(test_key(), std::span<const std::uint8_t>(input))),
                  v.keyed)
            << v.length;
        EXPECT_EQ(to_hex(blake3_derive_key(kContext, input)), v.derived) << v.length;
    }
}

TEST(Blake3, ExtendedOutputMatchesB3sum) {
    for (const auto& v : kVectors) {
        auto h = Blake3::hasher();
        h.update(pattern(v.length));
        std::vector<std::uint8_t> out(131);
        h.finalize(out);
        EXPECT_EQ(to_hex(out), v.hash) << v.length;
        // A shorter read is a prefix of the same stream.
        std::vector<std::uint8_t> prefix(7);
        h.finalize(prefix);
        EXPECT_EQ(to_hex(prefix), std::string_view(v.hash, 14)) << v.length;
    }
}

TEST(Blake3, IncrementalInputGivesTheSameDigestAtEverySplit) {
    // Pieces that straddle the 1024-byte chunk and 64-byte block edges.
    constexpr std::size_t piece_sizes[] = {1, 63, 64, 65, 1023, 1024, 1025, 4096};
    for (const auto& v : kVectors) {
        auto input = pattern(v.length);
        for (std::size_t piece : piece_sizes) {
            auto plain = Blake3::hasher();
            auto keyed = Blake3::keyed(test_key());
            auto derived = Blake3::derive_key(kContext);
            for (std::size_t at = 0; at < input.size(); at += piece) {
                auto part = std::span<const std::uint8_t>(input).subspan(
                    at, std::min(piece, input.size() - at));
                plain.update(part);
                keyed.update(part);
                derived.update(part);
            }
            EXPECT_EQ(to_hex(plain.finalize()), std::string_view(v.hash, 64))
                << v.length << " in pieces of " << piece;
            EXPECT_EQ(to_hex(keyed.finalize()), v.keyed) << v.length << " / " << piece;
            EXPECT_EQ(to_hex(derived.finalize()), v.derived) << v.length << " / " << piece;
        }
    }
}

TEST(Blake3, FinalizeLeavesTheHasherUsableAndCopiesAreIndependent) {
    auto h = Blake3::hasher();
    h.update(std::string_view("abc"));
    auto copy = h;
    auto first = h.finalize();
    EXPECT_EQ(h.finalize(), first);
    h.update(std::string_view("def"));
    EXPECT_EQ(h.finalize(), blake3_hash(std::string_view("abcdef")));
    EXPECT_EQ(copy.finalize(), blake3_hash(std::string_view("abc")));
}

TEST(Blake3, ContextsAndKeysSeparateOutputs) {
    auto material = as_bytes("key material");
    EXPECT_NE(blake3_derive_key("app 2026 context one", material),
              blake3_derive_key("app 2026 context two", material));
    // The whole context counts, also past a NUL byte.
    EXPECT_NE(blake3_derive_key(std::string_view("ctx\0a", 5), material),
              blake3_derive_key(std::string_view("ctx\0b", 5), material));
    Key32 other = test_key();
    other[31] ^= 1;
    EXPECT_NE(blake3_keyed_hash(test_key(), "data"), blake3_keyed_hash(other, "data"));
    EXPECT_NE(blake3_keyed_hash(test_key(), "data"), blake3_hash(std::string_view("data")));
}

}  // namespace
}  // namespace fm::crypto

// X25519, HKDF-SHA256 and SHA-256 against their RFC and FIPS vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hkdf.h"
#include "crypto/sha256.h"
#include "crypto/tests/test_bytes.h"
#include "crypto/x25519.h"

namespace fm::crypto {
namespace {

using testing::as_bytes;
using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

// RFC 7748 section 6.1.
constexpr const char* kAlicePrivate =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr const char* kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr const char* kBobPrivate =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr const char* kBobPublic =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, Rfc7748DiffieHellman) {
    auto alice_pub = x25519_public_from_private(from_hex(kAlicePrivate));
    auto bob_pub = x25519_public_from_private(from_hex(kBobPrivate));
    ASSERT_TRUE(alice_pub && bob_pub);
    EXPECT_EQ(to_hex(*alice_pub), kAlicePublic);
    EXPECT_EQ(to_hex(*bob_pub), kBobPublic);
    auto ab = x25519_shared_secret(from_hex(kAlicePrivate), from_hex(kBobPublic));
    auto ba = x25519_shared_secret(from_hex(kBobPrivate), from_hex(kAlicePublic));
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(to_hex(ab->span()), kShared);
    EXPECT_EQ(to_hex(ba->span()), kShared);
}

TEST(X25519, Rfc7748ScalarMultiplicationVectors) {
    // Section 5.2: unclamped scalars and a u-coordinate with its top bit set.
    struct Case {
        const char *scalar, *u, *out;
    };
    constexpr Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        auto r = x25519_shared_secret(from_hex(c.scalar), from_hex(c.u));
        ASSERT_TRUE(r) << c.scalar;
        EXPECT_EQ(to_hex(r->span()), c.out);
    }
}

TEST(X25519, GeneratedPairsAgree) {
    auto a = x25519_generate();
    auto b = x25519_generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->public_key, b->public_key);
    auto a_pub = x25519_public_from_private(a->private_key.span());
    ASSERT_TRUE(a_pub);
    EXPECT_EQ(*a_pub, a->public_key);
    auto ab = x25519_shared_secret(a->private_key.span(), b->public_key);
    auto ba = x25519_shared_secret(b->private_key.span(), a->public_key);
    ASSERT_TRUE(ab && ba);
    EXPECT_TRUE(*ab == *ba);
}

TEST(X25519, BadKeysAreRefused) {
    Bytes priv = from_hex(kAlicePrivate);
    for (std::size_t len : {0, 31, 33}) {
        auto r = x25519_shared_secret(priv, Bytes(len, 9));
        ASSERT_FALSE(r) << len;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        auto p = x25519_public_from_private(Bytes(len, 9));
        ASSERT_FALSE(p) << len;
        EXPECT_EQ(p.error().code(), ErrorCode::InvalidArgument);
    }
    // Small-order points give the all-zero secret; a hostile peer must not
    // be able to force it on us.
    for (const char* small_order :
         {"0000000000000000000000000000000000000000000000000000000000000000",
          "0100000000000000000000000000000000000000000000000000000000000000",
          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
        auto r = x25519_shared_secret(priv, from_hex(small_order));
        ASSERT_FALSE(r) << small_order;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
    }
}

TEST(Hkdf, Rfc5869CaseOne) {
    Bytes ikm(22, 0x0b);
    Bytes salt = from_hex("000102030405060708090a0b0c");
    Bytes info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    const char* prk = "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5";
    const char* okm =
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";
    auto one = hkdf_sha256(ikm, salt, info, 42);
    ASSERT_TRUE(one);
    EXPECT_EQ(to_hex(one->span()), okm);
    auto extracted = hkdf_sha256_extract(salt, ikm);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(to_hex(extracted->span()), prk);
    auto expanded = hkdf_sha256_expand(extracted->span(), info, 42);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(to_hex(expanded->span()), okm);
}

TEST(Hkdf, Rfc5869CaseThreeWithoutSaltOrInfo) {
    auto okm = hkdf_sha256(Bytes(22, 0x0b), {}, {}, 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(
        to_hex(okm->span()),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hkdf, LengthsOutsideTheRangeAreRefused) {
    Bytes prk(32, 1);
    for (std::size_t len : {std::size_t{0}, kHkdfSha256MaxLength + 1}) {
        auto r = hkdf_sha256(Bytes(16, 1), {}, {}, len);
        ASSERT_FALSE(r) << len;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        auto e = hkdf_sha256_expand(prk, {}, len);
        ASSERT_FALSE(e) << len;
        EXPECT_EQ(e.error().code(), ErrorCode::InvalidArgument);
    }
    auto longest = hkdf_sha256(Bytes(16, 1), {}, {}, kHkdfSha256MaxLength);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), kHkdfSha256MaxLength);
    auto short_prk = hkdf_sha256_expand(Bytes(31, 1), {}, 32);
    ASSERT_FALSE(short_prk);
    EXPECT_EQ(short_prk.error().code(), ErrorCode::InvalidArgument);
}

TEST(Sha256, FipsVectorsOneShotAndStreaming) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    auto streaming = Sha256::create();
    ASSERT_TRUE(streaming);
    for (const auto& c : cases) {
        auto one = sha256(c.input);
        ASSERT_TRUE(one);
        EXPECT_EQ(to_hex(*one), c.digest) << c.input.size();
        // Odd piece sizes cross the 64-byte block edges.
        for (std::size_t at = 0; at < c.input.size(); at += 37)
            streaming->update(std::string_view(c.input).substr(at, 37));
        auto streamed = streaming->finalize();  // also resets for the next case
        ASSERT_TRUE(streamed);
        EXPECT_EQ(to_hex(*streamed), c.digest) << c.input.size();
    }
    EXPECT_EQ(to_hex(*sha256(as_bytes("abc"))), cases[1].digest);
}

}  // namespace
}  // namespace fm::crypto

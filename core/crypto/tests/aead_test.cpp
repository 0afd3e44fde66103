#include "crypto/aead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/tests/test_bytes.h"

namespace fm::crypto {
namespace {

using testing::as_bytes;
using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

struct KnownAnswer {
    const char* name;
    AeadAlgorithm algorithm;
    const char* key;
    const char* nonce;
    const char* aad;
    const char* plaintext;  // hex
    const char* sealed;     // ciphertext then tag
};

const std::string kSunscreen = to_hex(as_bytes(
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it."));

const KnownAnswer kKnownAnswers[] = {
    // RFC 8439 section 2.8.2.
    {"rfc8439", AeadAlgorithm::ChaCha20Poly1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f", "070000004041424344454647",
     "50515253c0c1c2c3c4c5c6c7", kSunscreen.c_str(),
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
     "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
     "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
     "3ff4def08e4b7a9de576d26586cec64b6116"
     "1ae10b594f09e26a7e902ecbd0600691"},
    // The GCM specification's AES-256 test cases 13, 14 and 16 (as used by NIST CAVP).
    {"gcm-13", AeadAlgorithm::Aes256Gcm,
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"gcm-14", AeadAlgorithm::Aes256Gcm,
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"gcm-16", AeadAlgorithm::Aes256Gcm,
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

Expected<Bytes> seal_with(AeadAlgorithm a, const Bytes& key, const Bytes& nonce, const Bytes& pt,
                          const Bytes& aad) {
    return a == AeadAlgorithm::Aes256Gcm ? aes256gcm_seal(key, nonce, pt, aad)
                                         : chacha20poly1305_seal(key, nonce, pt, aad);
}

Expected<Bytes> open_with(AeadAlgorithm a, const Bytes& key, const Bytes& nonce,
                          const Bytes& sealed, const Bytes& aad) {
    return a == AeadAlgorithm::Aes256Gcm ? aes256gcm_open(key, nonce, sealed, aad)
                                         : chacha20poly1305_open(key, nonce, sealed, aad);
}

TEST(Aead, KnownAnswersSealAndOpen) {
    for (const auto& v : kKnownAnswers) {
        Bytes key = from_hex(v.key), nonce = from_hex(v.nonce), aad = from_hex(v.aad),
              pt = from_hex(v.plaintext), sealed = from_hex(v.sealed);
        auto s = seal_with(v.algorithm, key, nonce, pt, aad);
        ASSERT_TRUE(s) << v.name << ": " << s.error().message();
        EXPECT_EQ(to_hex(*s), v.sealed) << v.name;
        auto o = open_with(v.algorithm, key, nonce, sealed, aad);
        ASSERT_TRUE(o) << v.name << ": " << o.error().message();
        EXPECT_EQ(*o, pt) << v.name;
    }
}

// Every way a sealed value can be damaged or misused must be refused with
// DataUnreadable, for both algorithms.
TEST(Aead, TamperedTruncatedOrMismatchedInputIsUnreadable) {
    for (const auto& v : kKnownAnswers) {
        const Bytes key = from_hex(v.key), nonce = from_hex(v.nonce), aad = from_hex(v.aad),
                    sealed = from_hex(v.sealed);
        auto expect_unreadable = [&](const Bytes& k, const Bytes& n, const Bytes& s, const Bytes& a,
                                     const std::string& what) {
            auto r = open_with(v.algorithm, k, n, s, a);
            ASSERT_FALSE(r) << v.name << ": " << what;
            EXPECT_EQ(r.error().code(), ErrorCode::DataUnreadable) << v.name << ": " << what;
        };
        for (std::size_t i = 0; i < sealed.size(); ++i) {
            Bytes flipped = sealed;
            flipped[i] ^= 0x01;
            expect_unreadable(key, nonce, flipped, aad, "bit flipped at " + std::to_string(i));
        }
        for (std::size_t len = 0; len < sealed.size(); ++len) {
            expect_unreadable(key, nonce, Bytes(sealed.begin(), sealed.begin() + len), aad,
                              "truncated to " + std::to_string(len));
        }
        Bytes longer = sealed;
        longer.push_back(0);
        expect_unreadable(key, nonce, longer, aad, "one byte appended");
        Bytes other_key = key;
        other_key[0] ^= 0x80;
        expect_unreadable(other_key, nonce, sealed, aad, "wrong key");
        Bytes other_nonce = nonce;
        other_nonce[11] ^= 0x01;
        expect_unreadable(key, other_nonce, sealed, aad, "wrong nonce");
        Bytes other_aad = aad;
        other_aad.push_back(0);
        expect_unreadable(key, nonce, sealed, other_aad, "extra associated data");
    }
}

TEST(Aead, BadSizesAreInvalidArguments) {
    struct Case {
        std::size_t key, nonce;
    };
    constexpr Case cases[] = {{0, 12}, {31, 12}, {33, 12}, {16, 12},
                              {32, 0}, {32, 11}, {32, 13}, {32, 16}};
    for (auto algorithm : {AeadAlgorithm::Aes256Gcm, AeadAlgorithm::ChaCha20Poly1305}) {
        for (const auto& c : cases) {
            Bytes key(c.key, 7), nonce(c.nonce, 9), pt(5, 1);
            auto s = seal_with(algorithm, key, nonce, pt, {});
            ASSERT_FALSE(s) << c.key << "/" << c.nonce;
            EXPECT_EQ(s.error().code(), ErrorCode::InvalidArgument) << c.key << "/" << c.nonce;
            auto o = open_with(algorithm, key, nonce, Bytes(32, 0), {});
            ASSERT_FALSE(o);
            EXPECT_EQ(o.error().code(), ErrorCode::InvalidArgument) << c.key << "/" << c.nonce;
        }
    }
    auto aead = Aead::create(AeadAlgorithm::Aes256Gcm, Bytes(32, 1));
    ASSERT_TRUE(aead);
    Bytes small(20);
    auto r = aead->seal_into(Bytes(12, 0), Bytes(5, 0), {}, small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
}

TEST(Aead, ReusedContextSealsEachMessageAfresh) {
    for (auto algorithm : {AeadAlgorithm::Aes256Gcm, AeadAlgorithm::ChaCha20Poly1305}) {
        Bytes key(32, 0x42);
        auto aead = Aead::create(algorithm, key);
        ASSERT_TRUE(aead);
        // Lengths around block sizes, and a failed open in between, must not
        // leave state behind for the next message.
        for (std::size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 1000, 70000}) {
            Bytes pt(len);
            for (std::size_t i = 0; i < len; ++i) pt[i] = static_cast<std::uint8_t>(i * 7);
            Bytes nonce(12, static_cast<std::uint8_t>(len));
            Bytes aad = {1, 2, 3};
            auto sealed = aead->seal(nonce, pt, aad);
            ASSERT_TRUE(sealed);
            ASSERT_EQ(sealed->size(), len + kAeadTagSize);
            EXPECT_EQ(*sealed, *seal_with(algorithm, key, nonce, pt, aad)) << len;
            Bytes bad = *sealed;
            bad.back() ^= 1;
            EXPECT_FALSE(aead->open(nonce, bad, aad));
            auto opened = aead->open(nonce, *sealed, aad);
            ASSERT_TRUE(opened) << len;
            EXPECT_EQ(*opened, pt);
        }
    }
}

TEST(Aead, FailedOpenLeavesNoPlaintextBehind) {
    Bytes key(32, 3), nonce(12, 4), pt(64, 0xAA);
    auto aead = Aead::create(AeadAlgorithm::ChaCha20Poly1305, key);
    ASSERT_TRUE(aead);
    auto sealed = aead->seal(nonce, pt);
    ASSERT_TRUE(sealed);
    (*sealed)[70] ^= 1;  // in the tag
    Bytes out(64, 0x55);
    ASSERT_FALSE(aead->open_into(nonce, *sealed, {}, out));
    EXPECT_EQ(out, Bytes(64, 0));
}

}  // namespace
}  // namespace fm::crypto

#include "base/keyed_hash.h"

#include <openssl/rand.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace fm {
namespace {

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    explicit SipState(const HashKey& key) noexcept
        : v0(key.k0 ^ 0x736f6d6570736575ULL),
          v1(key.k1 ^ 0x646f72616e646f6dULL),
          v2(key.k0 ^ 0x6c7967656e657261ULL),
          v3(key.k1 ^ 0x7465646279746573ULL) {}

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }

    std::uint64_t finish() noexcept {
        v2 ^= 0xff;
        round();
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

HashKey random_key() noexcept {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // OpenSSL's generator is seeded from the kernel and practically never
        // fails; should it, the key still differs between processes.
        std::random_device rd;
        const auto now = static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(rd() ^ (now >> (8 * (i % 8))));
    }
    return HashKey{load_le64(bytes), load_le64(bytes + 8)};
}

}  // namespace

std::uint64_t siphash24(const HashKey& key, std::string_view data) noexcept {
    SipState s(key);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    const std::size_t whole = n & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(p + i));
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t i = whole; i < n; ++i)
        last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
    s.compress(last);
    return s.finish();
}

std::uint64_t siphash24(const HashKey& key, std::uint64_t value) noexcept {
    SipState s(key);
    s.compress(value);
    s.compress(std::uint64_t{8} << 56);
    return s.finish();
}

const HashKey& process_hash_key() noexcept {
    static const HashKey key = random_key();
    return key;
}

HashKey fresh_hash_key() noexcept { return random_key(); }

}  // namespace fm

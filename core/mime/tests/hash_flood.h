// Strings that all share one hash under the standard library's unkeyed
// string hash (libstdc++'s 64-bit MurmurHash variant with its fixed seed),
// for tests that hostile input cannot make a hash table quadratic.
//
// Each string is prefix + 16 chosen bytes + suffix. The prefix, a whole number
// of 8-byte blocks, leads to a known state; for any first chosen block the
// second one that leads to a fixed state can be solved for, since each
// block's mixing is invertible. Callers check the hashes really collide and
// skip otherwise (another standard library).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fm::mime::testing {

// `usable` says whether a byte may appear in the chosen 16 bytes.
template <typename Usable>
std::vector<std::string> strings_colliding_under_std_hash(std::string_view prefix,
                                                          std::string_view suffix,
                                                          std::size_t count, Usable usable) {
    constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
    std::uint64_t inverse = kMul;
    for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
    const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto mix = [&](std::uint64_t k) { return shift_mix(k * kMul) * kMul; };
    const auto unmix = [&](std::uint64_t y) { return shift_mix(y * inverse) * inverse; };
    std::uint64_t state = 0xc70f6907u ^ ((prefix.size() + 16 + suffix.size()) * kMul);
    for (std::size_t i = 0; i + 8 <= prefix.size(); i += 8) {
        std::uint64_t k;
        std::memcpy(&k, prefix.data() + i, 8);
        state = (state ^ mix(k)) * kMul;
    }
    // The printable ASCII bytes that `usable` allows, as digits of a counter.
    std::string alphabet;
    for (char c = ' '; c <= '~'; ++c)
        if (usable(c)) alphabet += c;
    constexpr std::uint64_t kTarget = 0x0123456789abcdef;
    std::vector<std::string> out;
    std::size_t digits[8] = {};
    char b1[8], b2[8];
    std::fill(b1, b1 + 8, alphabet[0]);
    while (out.size() < count) {
        // The next first block: the counter's digits, lowest first.
        for (std::size_t i = 0; i < 8; ++i) {
            digits[i] = digits[i] + 1 == alphabet.size() ? 0 : digits[i] + 1;
            b1[i] = alphabet[digits[i]];
            if (digits[i] != 0) break;
        }
        std::uint64_t k1;
        std::memcpy(&k1, b1, 8);
        const std::uint64_t k2 = unmix(kTarget ^ ((state ^ mix(k1)) * kMul));
        std::memcpy(b2, &k2, 8);
        if (std::all_of(b2, b2 + 8, usable))
            out.push_back(std::string(prefix) + std::string(b1, 8) + std::string(b2, 8) +
                          std::string(suffix));
    }
    return out;
}

// Whether every string has the hash of the first.
inline bool all_hash_alike(const std::vector<std::string>& strings) {
    const std::hash<std::string_view> h;
    return std::all_of(strings.begin(), strings.end(),
                       [&](const std::string& s) { return h(s) == h(strings.front()); });
}

}  // namespace fm::mime::testing

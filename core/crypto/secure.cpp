#include "crypto/secure.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

namespace fm::crypto {

void secure_zero(void* data, std::size_t size) {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

Expected<void> random_bytes(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int count; larger requests are served in pieces.
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t piece = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
            ERR_clear_error();
            secure_zero(out);
            return fail(ErrorCode::Internal, "crypto: the random generator failed");
        }
        done += piece;
    }
    return {};
}

Expected<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    auto r = random_bytes(std::span<std::uint8_t>(out));
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return constant_time_equal(a.span(), b.span());
}

SecretKey::SecretKey(std::span<const std::uint8_t, kSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Expected<SecretKey> SecretKey::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kSize) {
        return fail(CoreError::invalid_argument("crypto: a key must be 32 bytes, got " +
                                                std::to_string(bytes.size())));
    }
    return SecretKey(bytes.first<kSize>());
}

Expected<SecretKey> SecretKey::generate() {
    SecretKey key;
    auto r = random_bytes(key.span());
    if (!r) return std::unexpected(std::move(r.error()));
    return key;
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
    secure_zero(other.bytes_.data(), other.bytes_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        secure_zero(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

bool operator==(const SecretKey& a, const SecretKey& b) {
    return constant_time_equal(a.span(), b.span());
}

}  // namespace fm::crypto

#include "store/sealed_form.h"

#include <array>
#include <cstring>

#include "crypto/aead.h"
#include "crypto/secure.h"

namespace fm::store::crypto {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'F', 'M', 'S', '1'};
constexpr std::size_t kKeyIdOffset = 4;
constexpr std::size_t kNonceOffset = 20;
constexpr std::size_t kPrefixSize = 20;  // magic and key id, the start of the associated data

// prefix (20) + tag (4) + binding (32 or 8)
std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> prefix,
                                          const SealBinding& binding) {
    std::vector<std::uint8_t> ad(prefix.begin(), prefix.begin() + kPrefixSize);
    if (binding.purpose == SealBinding::Purpose::Blob) {
        ad.insert(ad.end(), {'b', 'l', 'o', 'b'});
        ad.insert(ad.end(), binding.content_hash.begin(), binding.content_hash.end());
    } else {
        ad.insert(ad.end(), {'a', 't', 'x', 't'});
        const auto id = static_cast<std::uint64_t>(binding.attachment_id);
        for (int i = 0; i < 8; ++i) ad.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    }
    return ad;
}

CoreError unreadable(std::string message) {
    return CoreError(ErrorCode::DataUnreadable, std::move(message));
}

}  // namespace

std::string key_id_hex(std::span<const std::uint8_t> key_id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(key_id.size() * 2);
    for (std::uint8_t b : key_id) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

Expected<std::vector<std::uint8_t>> seal(const DataKey& key, const SealBinding& binding,
                                         std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> out(plain.size() + kSealOverhead);
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    std::memcpy(out.data() + kKeyIdOffset, key.key_id().data(), key.key_id().size());
    const auto nonce = std::span(out).subspan(kNonceOffset, fm::crypto::kAeadNonceSize);
    if (!fm::crypto::random_bytes(nonce)) {
        return fail(CoreError::internal("system random number generator failed"));
    }
    const auto ad = associated_data(out, binding);
    auto aead = fm::crypto::Aead::create(fm::crypto::AeadAlgorithm::Aes256Gcm, key.secret());
    if (!aead) return fail(CoreError::internal("AES-256-GCM seal failed"));
    auto n = aead->seal_into(nonce, plain, ad, std::span(out).subspan(kSealHeaderSize));
    if (!n || *n != plain.size() + fm::crypto::kAeadTagSize) {
        return fail(CoreError::internal("AES-256-GCM seal failed"));
    }
    return out;
}

Expected<std::vector<std::uint8_t>> open(const DataKey& key, const SealBinding& binding,
                                         std::vector<std::uint8_t> sealed) {
    if (sealed.size() < kSealOverhead || std::memcmp(sealed.data(), kMagic.data(), 4) != 0) {
        return fail(unreadable("not in the sealed format"));
    }
    const auto stored_id = std::span(sealed).subspan(kKeyIdOffset, DataKey::kKeyIdSize);
    if (std::memcmp(stored_id.data(), key.key_id().data(), DataKey::kKeyIdSize) != 0) {
        return fail(unreadable("sealed under key " + key_id_hex(stored_id)));
    }
    const auto ad = associated_data(sealed, binding);
    std::array<std::uint8_t, fm::crypto::kAeadNonceSize> nonce{};
    std::memcpy(nonce.data(), sealed.data() + kNonceOffset, nonce.size());
    auto aead = fm::crypto::Aead::create(fm::crypto::AeadAlgorithm::Aes256Gcm, key.secret());
    if (!aead) return fail(unreadable("authentication failed"));
    const std::size_t plain_size = sealed.size() - kSealOverhead;
    std::vector<std::uint8_t> out(plain_size);
    auto n = aead->open_into(nonce, std::span(sealed).subspan(kSealHeaderSize), ad, out);
    if (!n || *n != plain_size) return fail(unreadable("authentication failed"));
    return out;
}

}  // namespace fm::store::crypto

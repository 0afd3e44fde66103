#include "store/data_keys.h"

#include <algorithm>

#include "crypto/aead.h"
#include "crypto/blake3.h"
#include "crypto/secure.h"
#include "store/read_frame.h"
#include "store/store.h"

namespace fm::store {
namespace crypto {
namespace {

// Zeroes the array when the scope ends, on every path.
struct WipeArray {
    std::span<std::uint8_t> bytes;
    ~WipeArray() { fm::crypto::secure_zero(bytes); }
};

}  // namespace

std::array<std::uint8_t, DataKey::kKeyIdSize> data_key_id(
    std::span<const std::uint8_t, DataKey::kSecretSize> secret) {
    auto derived = fm::crypto::blake3_derive_key(kDataKeyIdContext, secret);
    std::array<std::uint8_t, DataKey::kKeyIdSize> id{};
    std::copy_n(derived.begin(), id.size(), id.begin());
    fm::crypto::secure_zero(derived);
    return id;
}

Expected<std::shared_ptr<const DataKey>> data_key_from_bytes(
    std::array<std::uint8_t, DataKey::kSecretSize>& secret) {
    WipeArray wipe{secret};
    // The cipher is keyed again wherever it seals; this only proves that it
    // takes the key at all.
    auto cipher = fm::crypto::Aead::create(fm::crypto::AeadAlgorithm::Aes256Gcm, secret);
    if (!cipher) return fail(CoreError::internal("AES-256-GCM key setup failed"));
    return std::make_shared<const DataKey>(secret, data_key_id(secret));
}

Expected<std::shared_ptr<const DataKey>> data_key_from_slice(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != DataKey::kSecretSize) {
        return fail(ErrorCode::InvalidArgument,
                    "data key of " + std::to_string(bytes.size()) + " bytes");
    }
    std::array<std::uint8_t, DataKey::kSecretSize> secret{};
    std::copy(bytes.begin(), bytes.end(), secret.begin());
    return data_key_from_bytes(secret);
}

Expected<std::shared_ptr<const DataKey>> generate_data_key() {
    std::array<std::uint8_t, DataKey::kSecretSize> secret{};
    if (!fm::crypto::random_bytes(secret)) {
        fm::crypto::secure_zero(secret);
        return fail(CoreError::internal("system random number generator failed"));
    }
    return data_key_from_bytes(secret);
}

IndexKeyBytes derive_index_key(const DataKey& key) {
    return fm::crypto::blake3_derive_key(kIndexKeyContext, key.secret());
}

}  // namespace crypto

std::optional<IndexKeyBytes> index_key(const Store& store) {
    // Each slot is read on its own; neither lock is held while the other is taken.
    if (!key_slot_is_set(store)) return std::nullopt;
    auto key = store.current_data_key();
    if (!key) return std::nullopt;
    return crypto::derive_index_key(*key);
}

bool key_slot_is_set(const Store& store) {
    return store.database_key() != nullptr;
}

namespace read {

Expected<bool> plaintext_chosen(const Store& store) {
    return with_reader(store, [](Connection& conn) -> Expected<bool> {
        auto stmt = conn.prepare("SELECT plaintext_chosen FROM seal_state WHERE id = 1");
        if (!stmt) return fail(std::move(stmt.error()));
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return fail(sqlite_error("Query returned no rows"));
        return stmt->int64(0) != 0;
    });
}

}  // namespace read

}  // namespace fm::store

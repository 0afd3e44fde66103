#include "crypto/blake3.h"

#include "crypto/secure.h"

namespace fm::crypto {

Blake3 Blake3::hasher() {
    Blake3 h;
    blake3_hasher_init(&h.state_);
    return h;
}

Blake3 Blake3::keyed(const Key32& key) {
    Blake3 h;
    blake3_hasher_init_keyed(&h.state_, key.data());
    return h;
}

Blake3 Blake3::derive_key(std::string_view context) {
    Blake3 h;
    // The raw form takes a length, so a context with a NUL byte is hashed whole.
    blake3_hasher_init_derive_key_raw(&h.state_, context.data(), context.size());
    return h;
}

Blake3::~Blake3() {
    secure_zero(&state_, sizeof(state_));
}

void Blake3::update(std::span<const std::uint8_t> data) {
    blake3_hasher_update(&state_, data.data(), data.size());
}

void Blake3::update(std::string_view data) {
    blake3_hasher_update(&state_, data.data(), data.size());
}

Digest32 Blake3::finalize() const {
    Digest32 out;
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
    blake3_hasher_finalize(&state_, out.data(), out.size());
}

Digest32 blake3_hash(std::string_view data) {
    auto h = Blake3::hasher();
    h.update(data);
    return h.finalize();
}

Digest32 blake3_hash(std::span<const std::uint8_t> data) {
    auto h = Blake3::hasher();
    h.update(data);
    return h.finalize();
}

Digest32 blake3_keyed_hash(const Key32& key, std::string_view data) {
    auto h = Blake3::keyed(key);
    h.update(data);
    return h.finalize();
}

Digest32 blake3_keyed_hash(const Key32& key, std::span<const std::uint8_t> data) {
    auto h = Blake3::keyed(key);
    h.update(data);
    return h.finalize();
}

Digest32 blake3_derive_key(std::string_view context, std::span<const std::uint8_t> key_material) {
    auto h = Blake3::derive_key(context);
    h.update(key_material);
    return h.finalize();
}

}  // namespace fm::crypto

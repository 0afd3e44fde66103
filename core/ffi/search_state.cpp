#include "ffi/search_state.h"

#include "crypto/secure.h"

namespace fm::ffi::search {

IndexKey::~IndexKey() {
    fm::crypto::secure_zero(bytes_);
}

void set_index_key(SearchState& state, const std::optional<std::array<std::uint8_t, 32>>& key) {
    std::shared_ptr<const IndexKey> next = key ? std::make_shared<const IndexKey>(*key) : nullptr;
    {
        std::lock_guard lock(state.key_mutex);
        std::swap(state.index_key, next);
    }
    // The old key goes outside the lock.
    next.reset();
    state.index_changed.notify_one();
}

std::shared_ptr<const IndexKey> current_index_key(const SearchState& state) {
    std::lock_guard lock(state.key_mutex);
    return state.index_key;
}

}  // namespace fm::ffi::search

// The core's search state: the folder of the encrypted full-text index and
// the key it is opened with. The search operations add the open index
// handle and the hidden-message cache.
//
// Shared by reference between the core object and the tasks that search or
// index; every member guards itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/notify.h"

namespace fm::ffi::search {

inline constexpr std::string_view kIndexFolderName = "search.noindex";

// The 32-byte index key; wiped when the last reference goes.
class IndexKey {
  public:
    explicit IndexKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
    ~IndexKey();
    IndexKey(const IndexKey&) = delete;
    IndexKey& operator=(const IndexKey&) = delete;
    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, 32> bytes_;
};

struct SearchState {
    explicit SearchState(std::filesystem::path folder) : index_folder(std::move(folder)) {}

    const std::filesystem::path index_folder;

    // Taken after the index lock wherever both are held.
    mutable std::mutex key_mutex;
    std::shared_ptr<const IndexKey> index_key;  // guarded by key_mutex

    // Wakes the search indexer: the index or its key changed.
    Notify index_changed;
    // Set once the indexer supervision has been started.
    std::atomic<bool> indexer_started{false};
};

// Replaces the index key (none: the index has no key) and wakes the indexer,
// so that the next opening of the index uses the new key.
void set_index_key(SearchState& state, const std::optional<std::array<std::uint8_t, 32>>& key);

// The current key, or null.
std::shared_ptr<const IndexKey> current_index_key(const SearchState& state);

}  // namespace fm::ffi::search

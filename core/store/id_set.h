// Compressed sets of 64-bit message ids (Roaring bitmaps) and their shared,
// copy-on-write handle. The flag snapshot, the hidden-message set and the
// search filters hold their ids in these.
//
// An IdSet is a plain value owned by one thread at a time. A SharedIdSet is
// never changed while another holder can see it: set_id_membership copies a
// set that is still shared before it changes it.
#pragma once

#include <roaring/roaring64map.hh>

#include <cstdint>
#include <memory>
#include <vector>

namespace fm::store {

using IdSet = ::Roaring64Map;
using SharedIdSet = std::shared_ptr<const IdSet>;

// Ids are taken as unsigned values; the set needs uint64_t explicitly.
inline std::uint64_t id_key(std::int64_t id) {
    return static_cast<std::uint64_t>(id);
}
inline bool id_set_contains(const IdSet& set, std::int64_t id) {
    return set.contains(id_key(id));
}

// The set of `ids` (any order, repeats allowed); the list is taken over.
IdSet id_set_from_ids(std::vector<std::int64_t> ids);
// The same from a list already ascending without repeats.
IdSet id_set_from_ascending(const std::vector<std::int64_t>& ids);

// Makes `id` a member of `*set` exactly when `member`. Nothing is copied when
// the membership is already as wanted; a set that other holders still share
// is copied first and `set` then points to the copy. The caller guards its
// own handle. A null handle is treated as an empty set.
void set_id_membership(SharedIdSet& set, std::int64_t id, bool member);

}  // namespace fm::store

// The inventory side of storage housekeeping: the pack files on disk set
// beside the bytes the database still references in them, and the
// preparation of blob contents for a list of payloads before a write.
//
// The inventory itself is pack_file_sizes (store/pack_file.h): plain then
// sealed, numbers ascending, a file gone between listing and reading its
// size left out. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/blob.h"
#include "store/pack_file.h"
#include "store/store.h"

namespace fm::store {

// Live bytes (record headers included) per pack, keyed by (sealed, number).
using PackLiveBytes = std::map<std::pair<bool, std::int64_t>, std::uint64_t>;

// One entry per pack file, its live bytes beside its size (0 when the
// database references nothing in it); plain before sealed, then by number.
std::vector<cleanup::PackUsage> pack_usage_list(std::span<const PackFileSize> sizes,
                                                const PackLiveBytes& live);

// hash_and_compress of each payload, in order; the first failure ends the
// call and nothing is returned.
Expected<std::vector<PreparedBlob>> prepare_payload_blobs(
    std::span<const std::vector<std::uint8_t>> payloads);

}  // namespace fm::store

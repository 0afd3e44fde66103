// The pack file format shared by the pack writer, the blob reader and the
// compaction: files "<n>.pack" (plain records) and "<n>.spack" (sealed
// records) in the store's "packs" directory, each a bare sequence of records
// with no file header:
//
//   0   4  magic "MBP1" (plain) or "MBS1" (sealed)
//   4  32  content hash; in sealed packs XOR a mask keyed by the data key
//  36   4  length of the stored bytes, u32 little-endian
//  40   n  stored bytes (zstd frame, sealed in sealed packs)
//
// blob_pack.offset is the position of the stored bytes (record start + 40).
// Readers never parse headers; the headers exist so that a pack can be
// walked and checked by hand.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crypto/blake3.h"
#include "store/data_key.h"

namespace fm::store {

inline constexpr std::size_t kPackRecordHeaderSize = 40;
// A pack takes records until the next one would carry it past 256 MiB.
inline constexpr std::uint64_t kPackSizeLimit = 268'435'456;
// The record's length field is 32 bits wide.
inline constexpr std::uint64_t kMaxStoredBlobLength = 4'294'967'295;
// Frames shorter than this stay in the database (blob_small).
inline constexpr std::uint64_t kSmallBlobLimit = 32'768;
inline constexpr std::string_view kPlainPackMagic = "MBP1";
inline constexpr std::string_view kSealedPackMagic = "MBS1";
inline constexpr std::string_view kPlainPackExtension = "pack";
inline constexpr std::string_view kSealedPackExtension = "spack";
// BLAKE3 derive-key context of the key that masks sealed record headers.
// 37 characters, fixed for ever: it is part of every sealed pack written.
inline constexpr std::string_view kPackHeaderKeyContext = "Feldmirran 2026-01-15 pack header key";

// The store's data key slot as the blob code sees it: a call that answers
// the current key (null when none is installed), taking it under the slot's
// read lock.
using DataKeySource = std::function<std::shared_ptr<const DataKey>()>;

using PackRecordHeader = std::array<std::uint8_t, kPackRecordHeaderSize>;

// `payload_offset` is the offset of the stored bytes (record start + 40).
// Code 1 "blob too large" when the length does not fit 32 bits. With no key
// installed a sealed header carries the bare hash.
Expected<PackRecordHeader> pack_record_header(const DataKey* key, bool sealed,
                                              const fm::crypto::Digest32& hash, std::uint32_t pack,
                                              std::uint64_t payload_offset, std::uint64_t length);

std::filesystem::path pack_file_path(const std::filesystem::path& directory, bool sealed,
                                     std::uint32_t pack);

// Pack numbers of one kind, ascending; a missing directory gives none.
// Names that are not "<u32>.<ext>" are skipped. Code 5 on a listing error.
Expected<std::vector<std::uint32_t>> list_pack_files(const std::filesystem::path& directory,
                                                     bool sealed);

struct PackFileSize {
    std::uint32_t pack = 0;
    bool sealed = false;
    std::uint64_t size = 0;
};
// Every pack file of both kinds with its size (plain first, then sealed).
Expected<std::vector<PackFileSize>> pack_file_sizes(const std::filesystem::path& directory);

// fsync of an open file descriptor; code 5 on failure.
Expected<void> full_sync_fd(int fd);

// 32 bytes of a hash column; code 1 "blob hash of wrong length" otherwise.
Expected<fm::crypto::Digest32> hash_from_column(std::span<const std::uint8_t> bytes);

}  // namespace fm::store

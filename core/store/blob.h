// Blobs: immutable byte strings (message sources, attachments, submitted
// drafts) addressed by a 64-bit id that is never handed out twice and
// deduplicated by the BLAKE3 hash of their raw bytes. The raw bytes are kept
// as one zstd frame (level 3), sealed under the data key when the store holds
// one (enc = 1); frames under 32 KiB are rows of blob_small, larger ones
// records in pack files (blob_pack, store/pack_file.h).
//
// The write side runs only inside writer jobs (it uses the WriteCtx's pack
// writer and blob id counter). hash_and_compress is pure and runs anywhere,
// before the job is submitted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/error.h"
#include "crypto/blake3.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

inline constexpr int kBlobCompressionLevel = 3;
// The largest raw blob we decompress: far beyond any message we accept, and a
// bound on what a damaged raw_len could make us allocate.
inline constexpr std::uint64_t kMaxBlobRawLength = std::uint64_t{1} << 31;

struct PreparedBlob {
    std::vector<std::uint8_t> compressed;
    fm::crypto::Digest32 hash{};
    std::uint64_t raw_len = 0;
};

// Hashes and compresses raw bytes. Code 1 when zstd refuses.
Expected<PreparedBlob> hash_and_compress(std::span<const std::uint8_t> raw);

Expected<std::optional<std::int64_t>> find_blob_by_hash(Connection& conn,
                                                        const fm::crypto::Digest32& hash);
Expected<std::int64_t> next_blob_id(Connection& conn);

// Stores the blob (or finds the existing one with the same hash) and answers
// its id. Writer thread only, inside a job.
Expected<std::int64_t> write_blob(WriteCtx& ctx, const PreparedBlob& blob, std::int64_t created_at);

struct SmallBlobRow {
    fm::crypto::Digest32 hash{};
    std::uint64_t raw_len = 0;
    std::vector<std::uint8_t> data;
    bool enc = false;
};
struct PackedBlobRow {
    fm::crypto::Digest32 hash{};
    std::uint32_t pack = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t raw_len = 0;
    bool enc = false;
};
using BlobRow = std::variant<SmallBlobRow, PackedBlobRow>;

// The row of a blob id, without touching pack files; none when absent.
// Code 1 "blob row out of range" for negative lengths or pack numbers that
// do not fit their types.
Expected<std::optional<BlobRow>> load_blob(Connection& conn, std::int64_t id);

// Decompresses one zstd frame into at most `raw_len` bytes; a frame that
// declares or yields more, or is damaged, is code 5 "io: <zstd text>".
Expected<std::vector<std::uint8_t>> decompress_frame(std::span<const std::uint8_t> frame,
                                                     std::uint64_t raw_len);

}  // namespace fm::store

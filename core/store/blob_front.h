// Reads of the front of a stored blob that never decompress the rest: the
// header block of a message source (everything up to and including the
// first empty line) and a prefix of known length.
//
// A stored blob is one zstd frame, in memory (a small-blob row, an opened
// sealed record) or as the byte range [offset, end) of a pack file. The pack
// reader uses positional reads only and never reads outside its range, so
// any number of threads may read one shared pack handle at once. Nothing is
// cached.
//
// Failures are code 5 "io: ...": the system's text for a failed read, the
// decoder's error name for damaged data, "incomplete frame" when the stored
// bytes end inside the frame, "failed to fill whole buffer" when a prefix is
// longer than the blob. A header block past 256 KiB is no error: the answer
// is none and the caller decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/pack_reader.h"

namespace fm::store::blob {

// Decompressed bytes are read 16 KiB at a time.
inline constexpr std::size_t kFrontReadChunk = 16'384;
// The longest header block answered: far beyond any real header, and a bound
// on what a hostile frame can make us inflate.
inline constexpr std::size_t kHeaderBlockLimit = 262'144;

using HeaderBlock = std::optional<std::vector<std::uint8_t>>;

Expected<HeaderBlock> header_block_from_pack(const PackHandle& pack, std::uint64_t offset,
                                             std::uint64_t end);
Expected<HeaderBlock> header_block_from_bytes(std::span<const std::uint8_t> compressed);

// Exactly `length` decompressed bytes from the front of the frame.
Expected<std::vector<std::uint8_t>> decompress_prefix(std::span<const std::uint8_t> compressed,
                                                      std::size_t length);

// At most `limit` decompressed bytes from the front of the frame: the whole
// content when it is shorter. Decoding stops at the limit, so a large frame
// costs only the limit (reserved up to 16 MiB at once, grown beyond).
Expected<std::vector<std::uint8_t>> prefix_up_to_from_pack(const PackHandle& pack,
                                                           std::uint64_t offset, std::uint64_t end,
                                                           std::size_t limit);
Expected<std::vector<std::uint8_t>> prefix_up_to_from_bytes(std::span<const std::uint8_t> compressed,
                                                            std::size_t limit);

}  // namespace fm::store::blob

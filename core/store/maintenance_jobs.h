// Submitters of the blob maintenance jobs that blocking maintenance threads
// hand to the writer: the pack range that compaction copies into, and the
// three batches of the sealing pass (pack records, small blobs, extracted
// attachment texts). Each moves its inputs into a single-shot job and
// answers the reply receiver at once; the caller blocks on it with
// wait_reply_blocking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/blob_jobs.h"
#include "store/pack_lease.h"
#include "store/store.h"

namespace fm::store {

// Moves the writer off `compacted`, reserves `length` bytes at the end of
// the active pack of the kind and answers the lease over that range.
ReplyReceiver<PackLease> reserve_pack_range(const Store& store, std::uint64_t length,
                                            std::uint32_t compacted, bool sealed);

// One extracted attachment text and its sealed form. The row is sealed only
// while it still holds exactly `plain`.
struct SealedText {
    std::int64_t attachment_id = 0;
    std::string plain;
    std::vector<std::uint8_t> sealed;
};

// Stores each sealed text and clears its plain text; answers the rows changed.
Expected<std::uint64_t> seal_texts(WriteCtx& ctx, std::span<const SealedText> records);

// Full durability, no checkpoint wish; each answers the number of rows
// changed.
ReplyReceiver<std::uint64_t> submit_seal_packs(const Store& store,
                                               std::vector<blobs::SealedPacked> records);
ReplyReceiver<std::uint64_t> submit_seal_small_blobs(const Store& store,
                                                     std::vector<blobs::SealedSmall> records);
ReplyReceiver<std::uint64_t> submit_seal_texts(const Store& store, std::vector<SealedText> records);

}  // namespace fm::store

// Storing a downloaded message body: the raw source as a blob (hashed and
// compressed by the caller, before the job), the row pointed at it and
// queued for indexing, the snippet and attachment mark, and the privacy
// statistics of its first body.
//
// Writer thread only, inside a job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "store/blob.h"
#include "store/change_set.h"

namespace fm::store {

struct BodyInfo {
    std::optional<std::string> snippet;
    std::uint32_t tracker_count = 0;
    std::uint32_t remote_content_count = 0;
    std::optional<bool> has_attachments;
};

namespace ops {

// The id of the blob holding the source; code 3 "message {}" when the
// message does not exist.
Expected<std::int64_t> store_message_body(WriteCtx& ctx, std::int64_t message_id,
                                          const PreparedBlob& source, const BodyInfo& info);

}  // namespace ops

}  // namespace fm::store

// Applying one fetched header to the mailbox being synchronised: which
// stored message it is (known UID, a copy sent from this device, an arriving
// local copy, a Gmail id, an orphan that lost its last membership), and only
// when nothing matches, a new message.
//
// Writer thread only, inside a job.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "store/change_set.h"
#include "store/ops/insert_message.h"
#include "store/ops/membership.h"

namespace fm::store {

// Code 1 "message vanished": a message a lookup found is gone when adopted.
CoreError message_vanished_error();

struct FetchTarget {
    std::int64_t account_id = 0;
    std::uint8_t role = kNoRole;
};

namespace ops {

Expected<std::int64_t> apply_fetched_header(WriteCtx& ctx, std::int64_t mailbox_id,
                                            const FetchTarget& target, const FetchedHeader& h);
Expected<std::optional<MessageMeta>> message_by_uid(Connection& conn, std::int64_t mailbox_id,
                                                    std::uint32_t uid);
Expected<void> add_uid_guess(Connection& conn, WriterCaches& caches, std::int64_t mailbox_id,
                             std::int64_t message_id);
Expected<void> set_modseq_by_uid(Connection& conn, std::int64_t mailbox_id, std::uint32_t uid,
                                 std::int64_t modseq);

}  // namespace ops

}  // namespace fm::store

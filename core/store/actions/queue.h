// The server action queue: `pending_op` rows with their message links
// (`pending_op_message`) and flag masks (`pending_flag`), and the writer's
// in-memory pending-flag map that mirrors the masks.
//
// Writer thread only, inside the caller's job on its connection: nothing here
// opens a transaction or savepoint or notes a change; a failure is returned
// at once and the job's savepoint takes back what was written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/op_payload.h"
#include "store/sqlite.h"

namespace fm::store {

// Message id -> OR of the masks of its `pending_flag` rows; no entry for 0.
using PendingFlagMap = std::unordered_map<std::int64_t, std::uint32_t>;

// Replaces the record of a queued action and relinks its messages; the
// other columns stay. An id without a row changes nothing.
Expected<void> rewrite_op_payload(Connection& conn, std::int64_t op_id, const WireOp& op);

// Recomputes the message's map entry from its remaining `pending_flag` rows
// (low 32 bits of each mask); removes the entry when they OR to 0. The map
// is untouched when the read fails.
Expected<void> refresh_pending_flag_mask(Connection& conn, PendingFlagMap& masks,
                                         std::int64_t message_id);

namespace actions {

// What load_pending_op answers.
struct PendingOpRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::int32_t attempts = 0;
    std::string payload_json;
    friend bool operator==(const PendingOpRow&, const PendingOpRow&) = default;
};

// Queues the record at the job's time, linked to op_message_ids(record).
// `pending_flag` rows are the caller's to write.
Expected<std::int64_t> create_pending_op(WriteCtx& ctx, std::optional<std::int64_t> group,
                                         std::int64_t account_id, const WireOp& record,
                                         std::int64_t not_before,
                                         std::optional<std::int64_t> blocked_by);

Expected<std::optional<PendingOpRow>> load_pending_op(Connection& conn, std::int64_t op_id);

// Removes the action, its links and flag rows, and refreshes the map entry
// of every message whose flag rows went. A missing id is no error.
Expected<void> delete_pending_op(Connection& conn, PendingFlagMap& masks, std::int64_t op_id);

// The seeds, then every action waiting on them directly or through others,
// breadth first; each id once, cycles included.
Expected<std::vector<std::int64_t>> dependent_ops(Connection& conn,
                                                  std::span<const std::int64_t> seeds);

// Whether an action outside `group` (a NULL group counts as outside) waits
// on the action.
Expected<bool> has_foreign_dependent(Connection& conn, std::int64_t op_id, std::int64_t group);

// Whether withdrawing these actions of `group` (id, payload) would leave an
// action of another group that is not a Flags action waiting on one of them.
// CreateMailbox actions are not asked about. A payload that does not decode
// is code 1 "op payload: ...".
Expected<bool> group_blocks_foreign_ops(
    Connection& conn, std::span<const std::pair<std::int64_t, std::string>> ops,
    std::int64_t group);

}  // namespace actions

}  // namespace fm::store

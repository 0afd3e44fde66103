// Taking an undo group back. While every server operation of the group is
// still queued and nothing outside the group (flag changes aside) waits on
// them, the operations are withdrawn and the recorded local effects are
// reverted, newest first (exact undo). Otherwise the group's inverse
// actions are applied as a new undo group (compensation). Either way the
// group's changes to sender trust and not-spam decisions are reverted first.
//
// The body runs on the writer thread inside one job; undo_group submits it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "store/change_set.h"
#include "store/store.h"

namespace fm::store {

// One queued operation of an undo group as the undo reads it.
struct UndoGroupOpRow {
    std::int64_t id = 0;
    std::int64_t state = 0;
    std::string payload;
    friend bool operator==(const UndoGroupOpRow&, const UndoGroupOpRow&) = default;
};

namespace actions {

// Outcomes of an undo.
inline constexpr std::uint8_t kUndoneExactly = 0;
inline constexpr std::uint8_t kCompensated = 1;
inline constexpr std::uint8_t kNothingUndone = 2;

// The group's operations, newest first.
Expected<std::vector<UndoGroupOpRow>> undo_group_ops(Connection& conn, std::int64_t group);

Expected<std::uint8_t> undo_group(WriteCtx& ctx, std::int64_t group);
// Full durability.
ReplyReceiver<std::uint8_t> undo_group(const Store& store, std::int64_t group);

}  // namespace actions

}  // namespace fm::store

// UndoRecord: what one undo group changed, as the `payload` column of
// `undo_log` keeps it: the local effects in the order made, the number of
// server operations queued, the server actions that revert them (WireAction),
// the spam-training rows replaced and the sender-trust side effects
// (SpamUndo). The writers of a group fill it; the undo consumes it.
//
// Values only; load_undo_record and write_undo_record run on the connection
// they are given (the writer's inside a job).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/json/reader.h"

namespace fm::store {

class Connection;

namespace wire_kind {
struct SetFlags {
    std::uint32_t add = 0;
    std::uint32_t remove = 0;
    friend bool operator==(const SetFlags&, const SetFlags&) = default;
};
struct Move {
    std::int64_t to = 0;
    friend bool operator==(const Move&, const Move&) = default;
};
struct DeleteForever {
    friend bool operator==(const DeleteForever&, const DeleteForever&) = default;
};
}  // namespace wire_kind

using WireKind = std::variant<wire_kind::SetFlags, wire_kind::Move, wire_kind::DeleteForever>;

// A message action that reverts, on the server, what a group queued.
struct WireAction {
    std::vector<std::int64_t> messages;
    std::optional<std::int64_t> source;  // the mailbox the action finds the messages in
    WireKind kind;
    friend bool operator==(const WireAction&, const WireAction&) = default;
};

struct SpamUndo {
    std::vector<std::string> trusted;
    std::vector<std::int64_t> cleared;
    std::vector<std::pair<std::string, std::int64_t>> revoked;  // address, creation time
    std::vector<std::pair<std::int64_t, std::uint8_t>> bands;   // message, band before
    std::vector<std::int64_t> ham_synced;
    std::vector<std::int64_t> ham_revoked;
    bool empty() const {
        return trusted.empty() && cleared.empty() && revoked.empty() && bands.empty() &&
               ham_synced.empty() && ham_revoked.empty();
    }
    friend bool operator==(const SpamUndo&, const SpamUndo&) = default;
};

struct PrevTrain {
    std::int64_t label = 0;
    double weight = 0;
    std::optional<std::int64_t> group;
    std::int64_t not_before = 0;
    std::int64_t queued_at = 0;
    std::optional<std::int64_t> failed_at;
    std::optional<std::int64_t> failure;
    friend bool operator==(const PrevTrain&, const PrevTrain&) = default;
};

struct PrevWait {
    std::int64_t new_mail = 0;
    std::optional<std::int64_t> stop_position;
    std::optional<std::int64_t> group;
    std::int64_t not_before = 0;
    std::int64_t created_at = 0;
    friend bool operator==(const PrevWait&, const PrevWait&) = default;
};

struct InvoicePrev {
    std::optional<PrevTrain> train;
    std::optional<PrevWait> wait;
    friend bool operator==(const InvoicePrev&, const InvoicePrev&) = default;
};

struct QueuedTraining {
    std::int64_t message = 0;
    std::int64_t label = 0;
    double weight = 0;
    std::int64_t source = 0;
    std::optional<std::int64_t> group;
    std::int64_t not_before = 0;
    std::int64_t queued_at = 0;
    friend bool operator==(const QueuedTraining&, const QueuedTraining&) = default;
};

namespace effect {
struct Flags {
    std::int64_t message = 0;
    std::uint32_t old = 0;
    std::uint32_t mask = 0;
    friend bool operator==(const Flags&, const Flags&) = default;
};
struct Moved {
    std::int64_t message = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    friend bool operator==(const Moved&, const Moved&) = default;
};
struct Removed {
    std::int64_t message = 0;
    std::int64_t mailbox = 0;
    friend bool operator==(const Removed&, const Removed&) = default;
};
struct Snooze {
    std::int64_t message = 0;
    std::optional<std::int64_t> prev;  // none: not snoozed before
    friend bool operator==(const Snooze&, const Snooze&) = default;
};
struct Reclaimed {
    std::int64_t mailbox = 0;
    std::int64_t message = 0;
    std::optional<std::uint32_t> uid;
    friend bool operator==(const Reclaimed&, const Reclaimed&) = default;
};
struct Copied {
    std::int64_t message = 0;
    friend bool operator==(const Copied&, const Copied&) = default;
};
struct Invoice {
    std::int64_t message = 0;
    std::optional<std::uint8_t> state;
    std::optional<std::int64_t> decided_at;
    std::int64_t group = 0;
    std::optional<InvoicePrev> prev;
    friend bool operator==(const Invoice&, const Invoice&) = default;
};
}  // namespace effect

using LocalEffect = std::variant<effect::Flags, effect::Moved, effect::Removed, effect::Snooze,
                                 effect::Reclaimed, effect::Copied, effect::Invoice>;

struct UndoRecord {
    std::uint32_t ops = 0;
    std::vector<LocalEffect> local;
    std::vector<WireAction> inverse;
    std::vector<QueuedTraining> spam_replaced;
    SpamUndo spam_trust;
    friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

std::string encode_undo_record(const UndoRecord& record);
// Code 1, "undo record: " followed by the reader's message and position.
Expected<UndoRecord> decode_undo_record(std::string_view text);

// "SELECT payload FROM undo_log WHERE group_id = ?1"; none when the group has
// no row.
Expected<std::optional<UndoRecord>> load_undo_record(Connection& conn, std::int64_t group_id);
// "UPDATE undo_log SET payload = ?2 WHERE group_id = ?1".
Expected<void> write_undo_record(Connection& conn, std::int64_t group_id,
                                 const UndoRecord& record);

namespace json {
Result<UndoRecord> read_undo_record(std::string_view text);
}  // namespace json

}  // namespace fm::store

// The records a message action passes between its steps: the action as the
// applier takes it (LocalAction), the restrictions of an action an AI agent
// asked for (AgentGuard), and the work state the applier and its steps fill
// and the planner turns into queued server actions (ActionPlan).
//
// Values only; an ActionPlan lives for one action inside one writer job.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "store/undo_record.h"

namespace fm::store {

enum class LocalActionKind : std::uint32_t {
    SetFlags = 0,
    Move = 1,
    Archive = 2,
    Trash = 3,
    Junk = 4,
    NotJunk = 5,
    DeleteForever = 6,
    Snooze = 7,
    Unsnooze = 8,
    Copy = 9,
};

struct LocalAction {
    std::optional<std::int64_t> source;  // none: each message's source is chosen
    std::vector<std::int64_t> messages;  // repeats are acted on once
    LocalActionKind kind = LocalActionKind::SetFlags;
    std::uint32_t add = 0;    // SetFlags: bits to set
    std::int64_t param = 0;   // SetFlags: bits to clear (low 32); Move, Copy: target; Snooze: until
    friend bool operator==(const LocalAction&, const LocalAction&) = default;
};

// Why a guarded action left a message alone.
namespace guard_outcome {
inline constexpr std::uint8_t kMissing = 0;       // no such message
inline constexpr std::uint8_t kAccount = 1;       // message or target outside the allowed accounts
inline constexpr std::uint8_t kTrash = 2;         // target counts as trash and that is refused
inline constexpr std::uint8_t kCrossAccount = 3;  // target in another account (cross_account_code)
inline constexpr std::uint8_t kNoTarget = 4;      // no usable target folder
inline constexpr std::uint8_t kLabelNoop = 5;     // nothing to do under the label model
}  // namespace guard_outcome

struct AgentGuard {
    std::vector<std::pair<std::int64_t, std::uint8_t>> outcomes;
    std::vector<std::int64_t> unchanged;
    std::optional<std::vector<std::int64_t>> allowed_accounts;
    bool refuse_trash_target = false;
    bool cross_account_code = false;
    bool forbid_delete = false;
    friend bool operator==(const AgentGuard&, const AgentGuard&) = default;

    bool allows_account(std::int64_t account) const;
};

struct ActionPlan {
    using Ids = std::vector<std::int64_t>;
    using Blocker = std::optional<std::int64_t>;  // none sorts first

    struct FlagKey {
        std::int64_t account = 0;
        std::int64_t mailbox = 0;
        std::uint32_t add = 0;
        std::uint32_t remove = 0;
        Blocker blocked_by;
        auto operator<=>(const FlagKey&) const = default;
    };
    struct MoveKey {
        std::int64_t account = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
        Blocker blocked_by;
        auto operator<=>(const MoveKey&) const = default;
    };
    // What a label change waits for: nothing, a queued action, or the Move
    // of this plan from `after_move.first` to `after_move.second`.
    struct LabelDependency {
        Blocker blocked_by;
        std::optional<std::pair<std::int64_t, std::int64_t>> after_move;
        auto operator<=>(const LabelDependency&) const = default;
    };
    struct LabelKey {
        std::int64_t account = 0;
        std::int64_t mailbox = 0;
        Ids add;
        Ids remove;
        LabelDependency dependency;
        auto operator<=>(const LabelKey&) const = default;
    };
    struct ExpungeKey {
        std::int64_t account = 0;
        std::int64_t mailbox = 0;
        Blocker blocked_by;
        auto operator<=>(const ExpungeKey&) const = default;
    };
    struct CopyKey {
        std::int64_t account = 0;
        std::int64_t source = 0;
        std::int64_t target = 0;
        Blocker blocked_by;
        auto operator<=>(const CopyKey&) const = default;
    };
    struct CopyEntry {
        std::int64_t message = 0;
        std::int64_t copy = 0;
        bool body = false;
        friend bool operator==(const CopyEntry&, const CopyEntry&) = default;
    };
    // An upload of a copy out of the local account. fetch_kind 0: fetch the
    // body from the message itself at once; 1: after fetch_blocker; 2: none.
    struct Append {
        std::int64_t account = 0;
        std::int64_t target = 0;
        std::int64_t copy = 0;
        std::int64_t source_mailbox = 0;
        std::int64_t source_message = 0;
        std::uint8_t fetch_kind = 2;
        Blocker fetch_blocker;
        std::int64_t fetch_account = 0;
        std::int64_t fetch_message = 0;
        friend bool operator==(const Append&, const Append&) = default;
    };
    struct Fetch {
        Blocker blocked_by;
        std::int64_t account = 0;
        std::int64_t message = 0;
        std::int64_t copy = 0;
        friend bool operator==(const Fetch&, const Fetch&) = default;
    };

    std::int64_t group = 0;
    std::optional<AgentGuard> guard;
    Blocker blocker;  // what the current message's source membership waits for
    std::map<std::int64_t, std::int64_t> created_folders;  // mailbox -> its CreateMailbox
    std::map<FlagKey, Ids> flag_ops;
    std::map<MoveKey, Ids> move_ops;
    std::map<LabelKey, Ids> label_ops;
    std::map<ExpungeKey, Ids> expunge_ops;
    std::map<CopyKey, std::vector<CopyEntry>> copy_ops;
    std::vector<Append> appends;
    std::vector<Fetch> fetches;
    std::vector<LocalEffect> local;
    std::map<std::int64_t, Ids> inverse_deletes;                          // mailbox
    std::map<std::pair<std::uint32_t, std::uint32_t>, Ids> inverse_flags;  // (add, remove)
    std::map<std::pair<std::int64_t, std::int64_t>, Ids> inverse_moves;    // (now in, back to)
    std::uint32_t extra_ops = 0;
};

}  // namespace fm::store

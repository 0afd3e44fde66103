// Memberships (a message's placements in mailboxes, rows of
// `message_mailbox`) and the counters kept in step with them, so that the
// sidebar and the list views never count:
//
//  1. message.mailbox_count = the message's membership rows, whatever their
//     state;
//  2. mailbox.total_count / unread_count = its visible memberships / those of
//     unread messages;
//  3. thread_mailbox (thread, mailbox) exists while a visible membership of
//     the thread is in the mailbox, with their count, unread count and
//     greatest date (raised by MAX, recomputed only when a removal may have
//     taken the greatest);
//  4. thread.message_count / last_date over the thread's messages that are in
//     a mailbox and not deleted.
//
// A membership is hidden exactly when its state is 1 (leaving), its message
// is deleted (flag 8) or snoozed. Every writer of memberships, flags or
// snooze times goes through update_thread_mailbox and update_thread_count;
// nothing else touches these counters.
//
// Writer operations run on the writer thread inside a job and append list
// events to the job in the order given by each function; reads run on any
// connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// Message flag bits of `message.flags`.
namespace message_flag {
inline constexpr std::uint32_t kSeen = 1;
inline constexpr std::uint32_t kAnswered = 2;
inline constexpr std::uint32_t kFlagged = 4;
inline constexpr std::uint32_t kDeleted = 8;
inline constexpr std::uint32_t kDraft = 16;
inline constexpr std::uint32_t kForwarded = 32;
inline constexpr std::uint32_t kJunk = 64;
inline constexpr std::uint32_t kNotJunk = 128;
}  // namespace message_flag

// Membership states of `message_mailbox.state`.
namespace membership_state {
inline constexpr std::int64_t kSettled = 0;
inline constexpr std::int64_t kLeaving = 1;
inline constexpr std::int64_t kArriving = 2;
}  // namespace membership_state

// Mailbox role codes of the writer's lookup cache.
namespace mailbox_role {
inline constexpr std::uint8_t kInbox = 0;
inline constexpr std::uint8_t kSent = 1;
inline constexpr std::uint8_t kDrafts = 2;
inline constexpr std::uint8_t kTrash = 3;
inline constexpr std::uint8_t kJunk = 4;
inline constexpr std::uint8_t kArchive = 5;
inline constexpr std::uint8_t kAll = 6;
inline constexpr std::uint8_t kFlagged = 7;
}  // namespace mailbox_role

// The key of a snoozed message in the Snoozed list: its wake-up time negated,
// so the soonest wake-up sorts last (shown first). The negation wraps: the
// most negative time keeps its value.
inline constexpr std::int64_t snoozed_sort_key(std::int64_t snoozed_until) {
    return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(snoozed_until));
}

// A message's core row, carried and updated in place by writer operations.
struct MessageMeta {
    std::int64_t id = 0;
    std::int64_t thread_id = 0;
    std::int64_t date = 0;
    std::uint32_t flags = 0;
    std::int64_t mailbox_count = 0;
    std::int64_t account_id = 0;
    std::optional<std::int64_t> snoozed_until;
    std::int64_t received = 0;
    friend bool operator==(const MessageMeta&, const MessageMeta&) = default;
};

struct Membership {
    std::optional<std::uint32_t> uid;
    std::int64_t mailbox_id = 0;
    std::int64_t date = 0;
    std::int64_t state = 0;
    bool hidden = false;
    friend bool operator==(const Membership&, const Membership&) = default;
};

Expected<std::optional<MessageMeta>> load_message_meta(Connection& conn, std::int64_t message_id);

// The role of a mailbox in the writer's cache; none (kNoRole) when unknown.
std::uint8_t cached_role(const WriteCtx& ctx, std::int64_t mailbox_id);

namespace ops {

// +1: the membership became visible; -1: it stopped being visible.
Expected<void> update_thread_mailbox(WriteCtx& ctx, std::int64_t delta, std::int64_t mailbox_id,
                                     std::int64_t message_id, std::int64_t thread_id,
                                     std::uint32_t flags, std::int64_t date);
// +1: the message starts counting for its thread; -1: it stops.
Expected<void> update_thread_count(Connection& conn, std::int64_t thread_id, std::int64_t delta,
                                   std::int64_t date);

Expected<std::optional<Membership>> mailbox_membership(Connection& conn, std::int64_t mailbox_id,
                                                       std::int64_t message_id);
// Ordered by mailbox id.
Expected<std::vector<Membership>> message_memberships(Connection& conn, std::int64_t message_id);

Expected<void> set_snooze(WriteCtx& ctx, MessageMeta& message,
                          std::optional<std::int64_t> snoozed_until);
Expected<std::int64_t> insert_thread(Connection& conn, std::int64_t account_id,
                                     std::optional<std::int64_t> gm_thrid,
                                     std::string_view subject_key);
Expected<void> refresh_thread_date(Connection& conn, std::int64_t thread_id);
Expected<void> refresh_thread_mailbox_last_date(Connection& conn, std::int64_t thread_id,
                                                std::int64_t mailbox_id);
Expected<void> set_mailbox_count(Connection& conn, std::int64_t message_id, std::int64_t count);
// Redraw events for the rows of one message after its displayed fields changed.
Expected<void> note_message_changed(WriteCtx& ctx, const MessageMeta& message);

// The date a new membership sorts by: the message date in sent and drafts
// mailboxes, else its received time when known.
std::int64_t membership_date(std::uint8_t role, const MessageMeta& message);

Expected<void> upsert_membership(WriteCtx& ctx, MessageMeta& message, std::int64_t mailbox_id,
                                 std::optional<std::uint32_t> uid,
                                 std::optional<std::int64_t> modseq, std::int64_t state,
                                 bool count_recipients);
// False when the message has no membership in the mailbox.
Expected<bool> set_membership_state(WriteCtx& ctx, const MessageMeta& message,
                                    std::int64_t mailbox_id, std::int64_t state, bool clear_uid);
Expected<bool> assign_uid(Connection& conn, std::int64_t mailbox_id, std::int64_t message_id,
                          std::uint32_t uid);
// `role` 8 or more means none.
Expected<void> redate_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::uint8_t role);
Expected<void> redate_message(WriteCtx& ctx, const MessageMeta& message);

// Removes one membership with its counter steps (the inverse of the insert
// path of upsert_membership); false when there was none.
Expected<bool> unlink_message_mailbox(WriteCtx& ctx, MessageMeta& message,
                                      std::int64_t mailbox_id);

// Brings a Gmail message's memberships outside `current` in line with its
// label set: label mailboxes must belong to `account_id` (code 3 "label
// mailbox {} not in account {}", nothing changed); arriving copies are never
// removed and become settled when the server lists them.
Expected<void> apply_gmail_labels(WriteCtx& ctx, MessageMeta& message, std::int64_t account_id,
                                  std::int64_t current, std::span<const std::int64_t> labels);

}  // namespace ops

}  // namespace fm::store

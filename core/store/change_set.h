// What one writer batch changed, gathered by its jobs while the transaction is
// open and published only after "COMMIT": list events for open views, count
// changes, changed mailboxes, error events, flag updates, `StoreChange`s and
// wake-up flags for background consumers.
//
// WriteCtx lives on the writer thread only; jobs receive it by reference for
// the duration of one step. The record types are plain values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

// An event for the open message lists, appended by writer jobs in the order
// the operations run and turned into row changes of the open views after the
// commit. A tag and up to three 64-bit words and one boolean; the factory
// functions below give each tag its payload order.
struct MailEvent {
    std::uint32_t kind = 0;
    std::array<std::int64_t, 3> words{};
    bool flag = false;
    friend bool operator==(const MailEvent&, const MailEvent&) = default;

    // Tags. 15 does not occur.
    static constexpr std::uint32_t ReviewChanged = 0;       // without a row key
    static constexpr std::uint32_t ReviewChangedKeyed = 1;  // with a row key
    static constexpr std::uint32_t MessageShown = 2;
    static constexpr std::uint32_t MessageHidden = 3;
    static constexpr std::uint32_t RowTouched = 4;
    static constexpr std::uint32_t ThreadTouched = 5;
    static constexpr std::uint32_t Snoozed = 6;
    static constexpr std::uint32_t Unsnoozed = 7;
    static constexpr std::uint32_t MailboxReset = 8;
    static constexpr std::uint32_t StructureChanged = 9;
    static constexpr std::uint32_t ReminderDue = 10;
    static constexpr std::uint32_t ReminderRemoved = 11;
    static constexpr std::uint32_t RemindersReload = 12;
    static constexpr std::uint32_t FlagsChanged = 13;
    static constexpr std::uint32_t FolderModelReload = 14;
    static constexpr std::uint32_t InvoicesChanged = 16;
    static constexpr std::uint32_t Everything = 17;

    // The message entered (or left) the spam review list; `key` is its row
    // key (sort key, message id) when known. words: [key.first, message,
    // key.second].
    static MailEvent review_changed(std::optional<std::pair<std::int64_t, std::int64_t>> key,
                                    std::int64_t message, bool entering) {
        if (!key) return {ReviewChanged, {0, message, 0}, entering};
        return {ReviewChangedKeyed, {key->first, message, key->second}, entering};
    }
    // A visible membership appeared: [mailbox, date, message], flag = flagged.
    static MailEvent message_shown(std::int64_t mailbox, std::int64_t date, std::int64_t message,
                                   bool flagged) {
        return {MessageShown, {mailbox, date, message}, flagged};
    }
    // A visible membership left the list: [date, message, mailbox].
    static MailEvent message_hidden(std::int64_t date, std::int64_t message, std::int64_t mailbox) {
        return {MessageHidden, {date, message, mailbox}, false};
    }
    // The row with this key must be redrawn: [key, message].
    static MailEvent row_touched(std::int64_t key, std::int64_t message) {
        return {RowTouched, {key, message, 0}, false};
    }
    // The conversation rows of a thread, in one mailbox (flag set) or in
    // every mailbox: [mailbox or 0, thread].
    static MailEvent thread_touched(std::optional<std::int64_t> mailbox, std::int64_t thread) {
        return {ThreadTouched, {mailbox.value_or(0), thread, 0}, mailbox.has_value()};
    }
    // The Snoozed list gains / loses a row: [negated snooze time, message].
    static MailEvent snoozed(std::int64_t key, std::int64_t message) {
        return {Snoozed, {key, message, 0}, false};
    }
    static MailEvent unsnoozed(std::int64_t key, std::int64_t message) {
        return {Unsnoozed, {key, message, 0}, false};
    }
    static MailEvent mailbox_reset(std::int64_t mailbox) { return {MailboxReset, {mailbox, 0, 0}, false}; }
    // The flagged state of a visible row changed: [mailbox, date, message].
    static MailEvent flags_changed(std::int64_t mailbox, std::int64_t date, std::int64_t message,
                                   bool flagged) {
        return {FlagsChanged, {mailbox, date, message}, flagged};
    }
    static MailEvent bare(std::uint32_t kind) { return {kind, {}, false}; }
};

// The names these tags had before the event carried payloads.
inline constexpr std::uint32_t kMailEventReminderFired = MailEvent::RemindersReload;
inline constexpr std::uint32_t kMailEventCountsChanged = MailEvent::FlagsChanged;
inline constexpr std::uint32_t kMailEventFoldersChanged = MailEvent::FolderModelReload;
inline constexpr std::uint32_t kMailEventInvoicesChanged = MailEvent::InvoicesChanged;
inline constexpr std::uint32_t kMailEventDraftsChanged = MailEvent::Everything;

// A background failure to tell the host about (for example a queued server
// action that failed); the producer fills the fields.
struct ErrorEvent {
    std::int64_t id = 0;
    std::uint32_t code = 0;  // non-zero ErrorCode value
    std::uint32_t number = 0;
    std::uint8_t producer = 0;
    friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

// kind 0: message present with `flags` (bit 0 seen, bit 2 flagged); 1: gone;
// 2: an account was removed (`message_id` holds the account id).
struct FlagUpdate {
    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
    std::int64_t message_id = 0;
    friend bool operator==(const FlagUpdate&, const FlagUpdate&) = default;
};

struct StoreChange {
    enum Kind : std::uint32_t {
        DraftsChanged = 0,
        OutboxChanged = 1,
        RemindersChanged = 2,
        DraftSent = 3,
        SendFailed = 4,
        DraftsNeedServerSync = 5,
    };
    std::uint32_t kind = 0;
    std::uint32_t code = 0;      // SendFailed: the ErrorCode value
    std::int64_t first_id = 0;   // DraftSent, SendFailed: the draft
    std::int64_t second_id = 0;  // DraftSent: the stored sent copy
    friend bool operator==(const StoreChange&, const StoreChange&) = default;

    static StoreChange drafts_changed() { return {DraftsChanged, 0, 0, 0}; }
    static StoreChange outbox_changed() { return {OutboxChanged, 0, 0, 0}; }
    static StoreChange reminders_changed() { return {RemindersChanged, 0, 0, 0}; }
    static StoreChange draft_sent(std::int64_t draft, std::int64_t message) {
        return {DraftSent, 0, draft, message};
    }
    static StoreChange send_failed(std::int64_t draft, ErrorCode code) {
        return {SendFailed, static_cast<std::uint32_t>(code), draft, 0};
    }
    static StoreChange drafts_need_server_sync() { return {DraftsNeedServerSync, 0, 0, 0}; }
};

// Whom the writer wakes after the commit, in the order it wakes them. The
// mail operations' three job flags map onto it: the index flag is Index, the
// membership flag HiddenSet and the contacts flag Generation1 (see
// raise_index_flag and its neighbours below WriteCtx).
enum class Wake : std::size_t {
    Index,
    Generation1,
    HiddenSet,
    Extraction,
    Invoices,
    Saves,
    CellWake,
    Rules,
    SettingsSync,
    Spam,
    AccountTasks,
};
inline constexpr std::size_t kWakeCount = 11;

inline constexpr std::uint8_t kNoRole = 255;

// Lookups the writer keeps in memory, loaded from its own connection and
// reloaded after a failed job or batch.
struct WriterCaches {
    struct Mailbox {
        std::int64_t account_id = 0;
        std::uint8_t role = kNoRole;
        bool account_is_local = false;
        bool path_is_inbox = false;
        bool role_is_inbox = false;  // the stored role text is "inbox"
    };
    std::unordered_map<std::int64_t, Mailbox> mailboxes;
    std::unordered_map<std::int64_t, bool> account_is_local;
    std::unordered_set<std::string> own_addresses;
    // Per message, the OR of the flag masks that queued local changes touch.
    std::unordered_map<std::int64_t, std::uint32_t> pending_flags;
    std::int64_t reminder_rows = 0;
    std::int64_t sent_local_rows = 0;
    std::int64_t uid_guess_rows = 0;
};

// The role word's code, or kNoRole: "inbox" 0 ... "flagged" 7, compared
// exactly (case-sensitive).
std::uint8_t role_code(std::string_view role);
inline std::uint8_t role_from_name(std::string_view role) { return role_code(role); }

Expected<WriterCaches> load_writer_caches(Connection& conn);

// "SELECT message_id, mask FROM pending_flag", the masks of a message ORed.
Expected<std::unordered_map<std::int64_t, std::uint32_t>> pending_flag_masks(Connection& conn);
// The user's own addresses, lower-cased (ICU), from accounts and identities.
Expected<std::unordered_set<std::string>> own_address_set(Connection& conn);
// Code 3 "mailbox {id}" / "account {id}" when the id is not in the map.
Expected<WriterCaches::Mailbox> lookup_mailbox(
    const std::unordered_map<std::int64_t, WriterCaches::Mailbox>& mailboxes, std::int64_t id);
Expected<bool> lookup_account_kind(const std::unordered_map<std::int64_t, bool>& accounts,
                                   std::int64_t id);

class PackWriter;

struct ChangeSnapshot {
    std::size_t mail_events = 0;
    std::size_t error_events = 0;
    std::size_t flag_updates = 0;
    std::size_t store_changes = 0;
    std::set<std::int64_t> counted_mailboxes;
    std::set<std::int64_t> changed_mailboxes;
    std::array<bool, kWakeCount> wake{};
};

struct WriteCtx {
    WriteCtx(Connection& c, PackWriter& p, WriterCaches& w, std::int64_t& blob)
        : conn(c), pack_writer(p), caches(w), next_blob_id(blob) {}

    std::int64_t clock = 0;              // batch start, Unix seconds
    std::optional<std::int64_t> cutoff;  // clock minus the day-count setting

    std::vector<MailEvent> mail_events;
    std::vector<ErrorEvent> error_events;
    std::vector<FlagUpdate> flag_updates;
    std::vector<StoreChange> store_changes;

    Connection& conn;
    PackWriter& pack_writer;
    WriterCaches& caches;
    std::int64_t& next_blob_id;

    // mailbox id -> (total delta, unread delta); empty between jobs.
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> count_deltas;
    std::set<std::int64_t> counted_mailboxes;
    std::set<std::int64_t> changed_mailboxes;
    std::array<bool, kWakeCount> wake{};
    // account id -> whether its `folder_model` is 1, read at most once per
    // job (cached_folder_model); emptied when each job starts.
    std::unordered_map<std::int64_t, bool> folder_models;

    void set_wake(Wake w) { wake[static_cast<std::size_t>(w)] = true; }
    bool woken(Wake w) const { return wake[static_cast<std::size_t>(w)]; }
};

// The job flags of the mail operations.
inline void raise_index_flag(WriteCtx& ctx) { ctx.set_wake(Wake::Index); }
inline void raise_membership_flag(WriteCtx& ctx) { ctx.set_wake(Wake::HiddenSet); }
inline void raise_contacts_flag(WriteCtx& ctx) { ctx.set_wake(Wake::Generation1); }
// The message-change list: kind 0 a message was added or its flags changed
// (with its flag word), 1 a message was deleted, 2 an account was removed.
inline void note_message_change(WriteCtx& ctx, std::uint32_t kind, std::uint32_t flags,
                                std::int64_t id) {
    ctx.flag_updates.push_back(FlagUpdate{kind, kind == 0 ? flags : 0, id});
}

void note_change(WriteCtx& ctx, const StoreChange& change);
void add_count_delta(WriteCtx& ctx, std::int64_t mailbox_id, std::int64_t total_delta,
                     std::int64_t unread_delta);
Expected<void> apply_count_deltas(WriteCtx& ctx);
ChangeSnapshot snapshot_changes(const WriteCtx& ctx);
void rollback_changes(WriteCtx& ctx, const ChangeSnapshot& snapshot);

}  // namespace fm::store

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

// An event for the open message lists; kinds and payloads belong to the views
// registry, the writer only carries them and looks at the kind.
struct MailEvent {
    std::uint32_t kind = 0;
    std::int64_t id = 0;
    std::vector<std::int64_t> ids;
    friend bool operator==(const MailEvent&, const MailEvent&) = default;
};

inline constexpr std::uint32_t kMailEventReminderFired = 12;
inline constexpr std::uint32_t kMailEventCountsChanged = 13;
inline constexpr std::uint32_t kMailEventFoldersChanged = 14;
inline constexpr std::uint32_t kMailEventInvoicesChanged = 16;
inline constexpr std::uint32_t kMailEventDraftsChanged = 17;

// A background failure to tell the host about (for example a queued server
// action that failed); the producer fills the fields.
struct ErrorEvent {
    std::int64_t id = 0;
    std::uint32_t code = 0;  // non-zero ErrorCode value
    std::uint32_t number = 0;
    std::uint8_t producer = 0;
    friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

// kind 0: message present with `flags` (bit 0 seen, bit 2 flagged); 1: gone.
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

// Whom the writer wakes after the commit, in the order it wakes them.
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
    };
    std::unordered_map<std::int64_t, Mailbox> mailboxes;
    std::unordered_map<std::int64_t, bool> account_is_local;
    std::unordered_set<std::string> own_addresses;
    std::int64_t reminder_rows = 0;
    std::int64_t sent_local_rows = 0;
    std::int64_t uid_guess_rows = 0;
};

// The role word's code, or kNoRole.
std::uint8_t role_code(std::string_view role);

Expected<WriterCaches> load_writer_caches(Connection& conn);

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

    void set_wake(Wake w) { wake[static_cast<std::size_t>(w)] = true; }
    bool woken(Wake w) const { return wake[static_cast<std::size_t>(w)]; }
};

void note_change(WriteCtx& ctx, const StoreChange& change);
void add_count_delta(WriteCtx& ctx, std::int64_t mailbox_id, std::int64_t total_delta,
                     std::int64_t unread_delta);
Expected<void> apply_count_deltas(WriteCtx& ctx);
ChangeSnapshot snapshot_changes(const WriteCtx& ctx);
void rollback_changes(WriteCtx& ctx, const ChangeSnapshot& snapshot);

}  // namespace fm::store

// Sliced writer jobs that work through a list that may be long: removing
// messages left in no folder, importing messages into a local folder, and
// waking snoozed messages whose time has come. Each call of a job handles at
// most its budget of items (a budget of 0 handles one) and keeps its place in
// its own state; the writer may commit between calls, so the items of earlier
// calls stay applied when a later call fails, and the reply comes after the
// last call.
//
// The job objects live on the writer thread once submitted; the submitting
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/error.h"
#include "store/blob.h"
#include "store/ops/insert_message.h"
#include "store/store.h"

namespace fm::store {

// Removes each listed message of the account that no folder, no queued
// operation and no sent-copy record holds; answers how many went.
class OrphanRemovalJob {
  public:
    OrphanRemovalJob(std::int64_t account_id, std::vector<std::int64_t> message_ids);
    Expected<JobStep<std::uint64_t>> step(WriteCtx& ctx, std::uint64_t budget);

  private:
    std::int64_t account_id_;
    std::vector<std::int64_t> ids_;
    std::size_t next_ = 0;
    std::uint64_t deleted_ = 0;
};

// One message to import into a local folder, prepared off the writer thread.
struct PreparedImport {
    FetchedHeader header;  // the row with its addresses; uid and flags as stored
    PreparedBlob source;   // the raw source, hashed and compressed
    // Count the message's correspondents: its recipients when `sent`, else
    // its sender, at the message date.
    std::optional<bool> count_contacts_sent;
};

// Stores each prepared message in the local folder (once per source and
// folder); answers one message id per input, in input order.
class LocalImportJob {
  public:
    LocalImportJob(std::int64_t mailbox_id, std::vector<PreparedImport> messages);
    Expected<JobStep<std::vector<std::int64_t>>> step(WriteCtx& ctx, std::uint64_t budget);

  private:
    Expected<std::int64_t> import_one(WriteCtx& ctx, const PreparedImport& item);

    std::int64_t mailbox_id_;
    std::vector<PreparedImport> messages_;
    std::size_t next_ = 0;
    std::vector<std::int64_t> ids_;
};

// Clears the snooze of every message due at `wake_time` and lists it as new
// in its account's inbox; answers how many woke.
class SnoozeWakeJob {
  public:
    explicit SnoozeWakeJob(std::int64_t wake_time) : wake_time_(wake_time) {}
    Expected<JobStep<std::uint32_t>> step(WriteCtx& ctx, std::uint64_t budget);

  private:
    std::int64_t wake_time_;
    std::uint32_t woken_ = 0;
};

namespace folders {

// Normal durability, with the checkpoint wish.
ReplyReceiver<std::uint64_t> delete_orphan_messages(const Store& store, std::int64_t account_id,
                                                    std::vector<std::int64_t> message_ids);
// Durability of the target folder (full for the local account's folders).
ReplyReceiver<std::vector<std::int64_t>> import_local_messages(
    const Store& store, std::int64_t mailbox_id, std::vector<PreparedImport> messages);
ReplyReceiver<std::uint32_t> wake_snoozed(const Store& store, std::int64_t wake_time);

}  // namespace folders

inline ReplyReceiver<std::uint64_t> delete_orphan_messages(const Store& store,
                                                           std::int64_t account_id,
                                                           std::vector<std::int64_t> message_ids) {
    return folders::delete_orphan_messages(store, account_id, std::move(message_ids));
}

}  // namespace fm::store

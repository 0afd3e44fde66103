// What the server says changed in one folder, by UID: flag changes (with the
// change's mod-sequence when the server sends one), label changes and UIDs
// that left the folder, each carried into the store by a sliced writer job.
//
// Each call of a job's step works off at most its budget of items (one when
// the budget is 0), one work unit per item, and asks for another turn while
// items remain; the reply comes once, after the last item. Items of earlier
// turns stay applied when a later turn fails. A UID the folder does not hold
// is passed over. Between two turns other jobs may run: a message they moved
// away is simply not found by its UID in the next turn.
//
// Submissions may come from any thread; the jobs run on the writer thread,
// durable when the folder belongs to the local account.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/ops/flags.h"
#include "store/store.h"

namespace fm::store {

struct UidFlagChange {
    std::uint32_t uid = 0;
    std::uint32_t flags = 0;  // message flag bits as the server reports them
    std::optional<std::int64_t> modseq;
};

struct UidLabelChange {
    std::uint32_t uid = 0;
    std::vector<std::int64_t> labels;  // label mailboxes the message carries
};

// Flag changes first, then label changes, in their given orders. A label
// mailbox outside the folder's account fails the turn with code 3 "label
// mailbox {id} not in account {account}"; a folder the writer does not know
// fails it with code 3 "mailbox {id}" when a label change comes up.
ReplyReceiver<std::monostate> apply_uid_changes(const Store& store, std::int64_t mailbox_id,
                                                std::vector<UidFlagChange> flag_changes,
                                                std::vector<UidLabelChange> label_changes);
ReplyReceiver<std::monostate> apply_uid_labels(const Store& store, std::int64_t mailbox_id,
                                               std::vector<UidLabelChange> label_changes);
// Repeated UIDs count once (the first occurrence keeps its place). Every UID
// also leaves the folder's ignored UIDs. The sync state, when given, is
// stored after the last UID; its absent values keep the stored ones.
ReplyReceiver<std::monostate> apply_vanished_uids(const Store& store, std::int64_t mailbox_id,
                                                  std::vector<std::uint32_t> uids,
                                                  std::optional<MailboxSyncState> sync_state);

// The sync engine's name for the flag and label job.
inline ReplyReceiver<std::monostate> submit_mailbox_updates(
    const Store& store, std::int64_t mailbox_id, std::vector<UidFlagChange> flag_changes,
    std::vector<UidLabelChange> label_changes) {
    return apply_uid_changes(store, mailbox_id, std::move(flag_changes), std::move(label_changes));
}

}  // namespace fm::store

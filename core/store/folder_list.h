// Recording an account's folder listing from its server: every listed folder
// becomes or stays a mailbox row with its path, delimiter, subscription and
// effective role, where the user's role assignments win over the server's
// roles (never over the inbox); folders whose rename is queued are not
// recorded again under the name the server still lists; folders the server
// marks as trash are remembered in `mailbox_trash_seen`; and the account's
// locally sent copies are re-planned, all of them when the sent folder
// changed. Folders gone from the listing are not removed here.
//
// One writer job of normal durability; any failure records nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "store/ops/mailboxes.h"
#include "store/store.h"

namespace fm::store {

// A listed folder is a MailboxSpec as the sync engine fills it from LIST:
// path ("INBOX" for the inbox in any case), delimiter, subscription, the
// listed role (none or 255: no role; each role given to at most one folder)
// and the name's bytes as sent.
using ListedFolder = MailboxSpec;

// The mailbox ids of the recorded folders in listing order; skipped folders
// have no entry. Code 3 "account {id}" for an account the writer does not
// know.
ReplyReceiver<std::vector<std::int64_t>> record_folder_list(const Store& store,
                                                            std::int64_t account_id,
                                                            std::vector<ListedFolder> folders);

inline ReplyReceiver<std::vector<std::int64_t>> submit_folder_list(
    const Store& store, std::int64_t account_id, std::vector<ListedFolder> folders) {
    return record_folder_list(store, account_id, std::move(folders));
}

}  // namespace fm::store

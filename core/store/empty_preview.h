// What emptying a Trash or Junk folder (one, or that role in every enabled
// account) would remove: one entry per visible membership, counted per
// account. The empty job removes exactly the previewed entries.
//
// Reads on a pooled reader, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fm::store {

// One mailbox, or a role (trash 3, junk 4) across the enabled accounts.
struct MailboxSelector {
    std::optional<std::int64_t> mailbox;
    std::uint8_t role = 255;
};

// The selected mailboxes, ascending for a role. A missing mailbox is code 3
// "mailbox {id}"; any role but trash and junk code 2 "only Trash and Junk
// can be emptied".
Expected<std::vector<std::int64_t>> emptiable_mailboxes(Connection& conn,
                                                        const MailboxSelector& selector);
inline Expected<std::vector<std::int64_t>> view_trash_or_junk_mailboxes(
    Connection& conn, const MailboxSelector& selector) {
    return emptiable_mailboxes(conn, selector);
}

namespace read {

struct EmptyPreviewEntry {
    std::optional<std::uint32_t> uid;
    std::int64_t message_id = 0;
    std::int64_t mailbox_id = 0;
    std::int64_t date = 0;
    std::int64_t size = 0;
    friend bool operator==(const EmptyPreviewEntry&, const EmptyPreviewEntry&) = default;
};
struct EmptyAccountCount {
    std::int64_t account_id = 0;
    std::uint32_t count = 0;
    friend bool operator==(const EmptyAccountCount&, const EmptyAccountCount&) = default;
};
struct EmptyPreview {
    std::vector<EmptyPreviewEntry> entries;
    std::vector<EmptyAccountCount> accounts;  // ascending account id
};

Expected<EmptyPreview> empty_preview(const Store& store, const MailboxSelector& selector);

}  // namespace read

}  // namespace fm::store

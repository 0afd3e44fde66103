// The writer jobs behind the folder commands: creating a folder, moving,
// renaming and deleting one with everything below it. A server folder
// changes in the store at once and its server operation is queued
// (CreateMailbox, RenameMailbox, DeleteMailbox); folders of the local
// account change directly and queue nothing.
//
// Every refusal is decided before the first write. The bodies run on the
// writer thread inside one job; the submissions commit with full
// durability.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "store/change_set.h"
#include "store/store.h"

namespace fm::store {

// A new folder of any account, under `parent` or at the top; its id.
Expected<std::int64_t> create_mailbox(WriteCtx& ctx, std::int64_t account_id,
                                      std::optional<std::int64_t> parent, std::string_view name);
ReplyReceiver<std::int64_t> create_mailbox(const Store& store, std::int64_t account_id,
                                           std::optional<std::int64_t> parent, std::string name);
inline ReplyReceiver<std::int64_t> submit_create_folder(const Store& store, std::int64_t account_id,
                                                        std::optional<std::int64_t> parent, std::string name) {
    return create_mailbox(store, account_id, parent, std::move(name));
}

namespace folders {

// The folder and its subtree under `parent` (none or the inbox: the top).
Expected<void> move_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::optional<std::int64_t> parent);
// The folder's last level renamed; an unchanged path changes nothing.
Expected<void> rename_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::string_view name);
// The folder and its subtree; their messages go to the trash first.
Expected<void> delete_mailbox(WriteCtx& ctx, std::int64_t mailbox_id);

ReplyReceiver<std::monostate> move_mailbox(const Store& store, std::int64_t mailbox_id,
                                           std::optional<std::int64_t> parent);
ReplyReceiver<std::monostate> rename_mailbox(const Store& store, std::int64_t mailbox_id, std::string name);
ReplyReceiver<std::monostate> delete_mailbox(const Store& store, std::int64_t mailbox_id);

}  // namespace folders

inline ReplyReceiver<std::monostate> submit_mailbox_move(const Store& store, std::int64_t mailbox_id,
                                                         std::optional<std::int64_t> parent) {
    return folders::move_mailbox(store, mailbox_id, parent);
}
inline ReplyReceiver<std::monostate> submit_update_folder(const Store& store, std::int64_t mailbox_id,
                                                          std::string name) {
    return folders::rename_mailbox(store, mailbox_id, std::move(name));
}
inline ReplyReceiver<std::monostate> submit_delete_folder(const Store& store, std::int64_t mailbox_id) {
    return folders::delete_mailbox(store, mailbox_id);
}

}  // namespace fm::store

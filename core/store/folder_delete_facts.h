// What deleting a folder would touch, read before the app asks the user: the
// folder with its sub-folders, the messages in them, and whether they would
// go to a trash folder. A pooled read without a transaction.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "store/store.h"

namespace fm::store {

struct FolderDeleteFacts {
    std::optional<std::int64_t> trash_mailbox_id;  // none for local folders and without a trash
    std::uint64_t message_count = 0;  // memberships not leaving, summed over the subtree
    std::uint32_t folder_count = 0;   // the folder and all its sub-folders
    friend bool operator==(const FolderDeleteFacts&, const FolderDeleteFacts&) = default;
};

namespace read {
// Code 3 "mailbox {id}" for an unknown folder.
Expected<FolderDeleteFacts> folder_delete_info(const Store& store, std::int64_t mailbox_id);
}  // namespace read

}  // namespace fm::store

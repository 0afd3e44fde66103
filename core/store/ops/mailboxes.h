// Mailbox rows from folder listings and folder commands: the row inserted or
// brought up to date, the writer cache kept in step, and what a role change
// implies (re-dating, correspondent domains, sent contacts, the re-plan of
// locally sent messages). Also the UIDs a mailbox treats as known without a
// message.
//
// Writer thread only, inside a job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "store/change_set.h"

namespace fm::store {

struct MailboxSpec {
    std::string path;
    std::optional<char32_t> delimiter;
    bool is_subscribed = true;
    std::optional<std::uint8_t> role;  // 0 inbox ... 7 flagged
    // The name's bytes as the server sent them in LIST, which every command
    // about the folder must send. Absent for folder commands that do not
    // know it: the stored name is then kept.
    std::optional<std::string> server_name{};
};

// "inbox" ... "flagged"; empty for a value outside 0-7.
std::string_view role_text(std::uint8_t role);
// The smallest mailbox id of the account with the role in the cache.
std::optional<std::int64_t> first_mailbox_with_role(const WriterCaches& caches,
                                                    std::int64_t account_id, std::uint8_t role);

// The name to send to the server for the mailbox: the name it listed, else
// (rows recorded before names were kept, folders not yet listed) the old
// path while a rename is pending, else the path. Code 3 "mailbox {}" for an
// unknown id.
Expected<std::string> mailbox_server_name(Connection& conn, std::int64_t mailbox_id);

namespace ops {

Expected<std::int64_t> upsert_mailbox(WriteCtx& ctx, std::int64_t account_id,
                                      const MailboxSpec& spec, bool replan_sent);
Expected<void> ignore_uids(Connection& conn, std::int64_t mailbox_id,
                           std::span<const std::uint32_t> uids);

}  // namespace ops

}  // namespace fm::store

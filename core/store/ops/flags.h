// Message flag words and the server's view of them, and the small account
// and mailbox writes the synchronisation needs. set_message_flags is the one
// place where a flag word change becomes visibility, unread counters and
// list events.
//
// Writer thread only, inside a job (unread_message_ids and
// has_user_spam_decision read on any connection).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/ops/membership.h"

namespace fm::store {

// The header-shape bit whose junk flag, when the server withdraws it, asks
// for a spam recheck.
inline constexpr std::uint32_t kShapeServerJunk = 0x2000;

// A training example or label from anything but the junk folder, or a
// not-spam clearing.
Expected<bool> has_user_spam_decision(Connection& conn, std::int64_t message_id);
// The ids, in order, whose message exists and is unread.
Expected<std::vector<std::int64_t>> unread_message_ids(Connection& conn,
                                                       std::span<const std::int64_t> ids);

struct MailboxSyncState {
    std::optional<std::uint32_t> uidvalidity;
    std::optional<std::uint32_t> uidnext;
    std::optional<std::uint64_t> highestmodseq;
};

struct AccountServers {
    std::string imap_host;
    std::uint16_t imap_port = 0;
    std::uint8_t imap_security = 0;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    std::uint8_t smtp_security = 0;
    std::string username;
    std::uint8_t auth = 0;
    std::optional<bool> files_sent;
};

namespace ops {

Expected<void> set_message_flags(WriteCtx& ctx, MessageMeta& message, std::uint32_t flags);
// Server flags, keeping the bits that queued local changes still hold.
Expected<void> apply_server_flags(WriteCtx& ctx, MessageMeta& message, std::uint32_t server_flags);
Expected<void> prune_contact_stats(WriteCtx& ctx, std::int64_t account_id);
Expected<void> set_mailbox_sync_state(Connection& conn, std::int64_t mailbox_id,
                                      const MailboxSyncState& state);
Expected<void> upsert_account_server(Connection& conn, const WriterCaches& caches,
                                     std::int64_t account_id, const AccountServers& servers);

}  // namespace ops

}  // namespace fm::store

// Making a mailbox the session's current one before working inside it:
// EXAMINE for work that only reads, SELECT for work that changes the mailbox,
// and no command at all when the session already holds that mailbox in a
// mode that serves. The folder is always named by the bytes the server
// listed it with (MailboxRecord::server_name), never by a re-encoded path.
//
// The selection record belongs to the task that owns the connection.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "imap/mailbox_commands.h"
#include "sync/folder_order.h"

namespace fm::sync::account {

// What the session has selected, as our own selections left it.
struct Selection {
    std::int64_t mailbox_id = 0;
    std::uint32_t uidvalidity = 0;
    bool writable = false;
    std::string name;  // as sent
};

// The remembered selection, when the connection still holds that mailbox
// (another command in between may have selected elsewhere or failed).
const Selection* current_selection(const imap::session::Connection& c,
                                   const std::optional<Selection>& selection);

// Answers the UIDVALIDITY of the selection. `previous` asks for QRESYNC
// data when the server has QRESYNC enabled.
asio::awaitable<imap::Result<std::uint32_t>> ensure_examined(
    imap::session::Connection& c, std::optional<Selection>& selection,
    const MailboxRecord& mailbox, std::optional<imap::session::QresyncState> previous = {});
asio::awaitable<imap::Result<std::uint32_t>> ensure_selected_writable(
    imap::session::Connection& c, std::optional<Selection>& selection,
    const MailboxRecord& mailbox, std::optional<imap::session::QresyncState> previous = {});
// EXAMINE when `read_only`, else SELECT; on success records the selection.
// On failure the record stays as it was.
asio::awaitable<imap::Result<imap::session::MailboxSelection>> select_mailbox(
    imap::session::Connection& c, std::optional<Selection>& selection,
    const MailboxRecord& mailbox, std::optional<imap::session::QresyncState> previous,
    bool read_only);

}  // namespace fm::sync::account

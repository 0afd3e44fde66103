// The domains the user writes to (correspondent domains, from the
// recipients of sent mail), the first-seen record of sender domains, and the
// contact counts of sent mail. Mail from a correspondent domain counts as
// coming from a known sender domain.
//
// Writer operations run on the writer thread inside a job; reads on any
// connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// At most this many of a newly known domain's newest messages are redrawn.
inline constexpr std::int64_t kDomainRedrawLimit = 500;

// With a message: its recipients; with a mailbox: those of every message in
// it; with neither: those of every sent mailbox (and nothing is redrawn).
Expected<void> record_correspondent_domains(WriteCtx& ctx, std::optional<std::int64_t> message,
                                            std::optional<std::int64_t> mailbox);
// (first_seen, message_count) of a sender domain (trimmed, trailing dots
// removed, lower-cased).
Expected<std::optional<std::pair<std::int64_t, std::int64_t>>> lookup_domain_seen(
    Connection& conn, std::string_view domain);

// Counts the recipients of a message (contact time `at`) or of a mailbox's
// messages as contacts in `contact_stat`, and raises the contacts flag.
Expected<void> add_sent_contacts(WriteCtx& ctx, std::optional<std::int64_t> message,
                                 std::optional<std::int64_t> mailbox, std::int64_t at);
// Queues the message again for the search index (its indexed content is
// outdated) and raises the index flag.
Expected<void> mark_for_reindex(WriteCtx& ctx, std::int64_t message_id);
// Counts the sender of a received message as a contact, unless the mailbox
// is a sent or drafts mailbox or the address is one of the user's own.
Expected<void> note_received_contact(WriteCtx& ctx, std::uint8_t role, std::string_view name,
                                     std::string_view address, std::int64_t date);

// Redraw events for the rows of each message (missing messages skipped).
Expected<void> refresh_message_rows(WriteCtx& ctx, std::span<const std::int64_t> message_ids);

// Answers per (domain, day) cached across one call site's messages.
using SenderDomainCache = std::map<std::pair<std::string, std::int64_t>, bool>;

// Whether mail from `domain` (or `second`) counts as from a known sender
// domain: a correspondent domain, or a domain with an earlier or later clean
// message around the received day.
Expected<bool> sender_domain_known(SenderDomainCache& cache, Connection& conn,
                                   std::string_view domain, std::string_view second,
                                   std::int64_t received);

}  // namespace fm::store

// The session operations on mailboxes and on the session itself: CAPABILITY,
// NOOP, SELECT/EXAMINE (with CONDSTORE and QRESYNC), STATUS, LIST, CREATE,
// RENAME, SUBSCRIBE, UNSUBSCRIBE and LOGOUT. Mailbox names are passed as they
// go on the wire (modified UTF-7 already). Untagged data an operation does
// not answer with goes to the session's unsolicited queue.
//
// Each operation holds the Connection exclusively until it completes, on the
// connection's strand.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/builders.h"
#include "imap/connection.h"

namespace fm::imap::session {

struct QresyncState {
    std::uint32_t uid_validity = 0;
    std::uint64_t highest_mod_seq = 0;
    std::optional<UidSet> known_uids;
    std::optional<std::pair<UidSet, UidSet>> seq_match;  // (sequence numbers, UIDs)
};

struct SelectOptions {
    bool read_only = false;  // EXAMINE
    std::optional<QresyncState> qresync;
};

// What SELECT or EXAMINE reported about the new mailbox.
struct MailboxSelection {
    std::string name;
    bool read_only = false;
    std::vector<std::string> flags;
    std::vector<std::string> permanent_flags;
    std::uint32_t exists = 0;
    std::uint32_t recent = 0;
    std::uint32_t uidvalidity = 0;
    std::optional<std::uint32_t> uidnext;
    std::optional<std::uint32_t> unseen;
    std::optional<std::uint64_t> highest_mod_seq;
    bool no_mod_seq = false;
    UidSet vanished;
    std::vector<std::unique_ptr<wire::FetchRecord>> changed;
};

asio::awaitable<Result<void>> capability(Connection& c);
asio::awaitable<Result<void>> noop(Connection& c);
asio::awaitable<Result<MailboxSelection>> select(Connection& c, std::string mailbox,
                                                 SelectOptions options);
asio::awaitable<Result<std::vector<Result<wire::MailboxStatus>>>> status_many(
    Connection& c, std::vector<std::string> mailboxes);
asio::awaitable<Result<wire::MailboxStatus>> status(Connection& c, std::string mailbox);
asio::awaitable<Result<std::vector<wire::ListEntry>>> list(Connection& c, std::string reference,
                                                           std::string pattern);
asio::awaitable<Result<void>> create(Connection& c, std::string mailbox);
asio::awaitable<Result<void>> rename(Connection& c, std::string from, std::string to);
asio::awaitable<Result<void>> subscribe(Connection& c, std::string mailbox);
asio::awaitable<Result<void>> unsubscribe(Connection& c, std::string mailbox);
// The connection is closed in any case; a server that closes after BYE
// without a tagged OK counts as success.
asio::awaitable<Result<void>> logout(Connection& c);

}  // namespace fm::imap::session

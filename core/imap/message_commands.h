// The session operations on messages of the selected mailbox, by UID: UID
// SEARCH, UID FETCH (started here, read by its caller as a stream), UID STORE,
// UID EXPUNGE, UID MOVE with its COPY fallbacks, APPEND, and the fetch of one
// body section. All but APPEND need a selected mailbox and send nothing
// without one.
//
// Each operation holds the Connection exclusively on its strand; a FetchStream
// keeps its command in flight until its reader has read the completion.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imap/builders.h"
#include "imap/connection.h"
#include "imap/search.h"

namespace fm::imap::session {

using FlagChange = command::StoreChange;

struct StoreOutcome {
    std::vector<std::unique_ptr<wire::FetchRecord>> fetched;
    std::optional<UidSet> modified;
};

struct ExpungeOutcome {
    std::vector<std::uint32_t> expunged;
    UidSet vanished;
};

enum class MoveMethod : std::uint8_t { Moved, CopiedAndExpunged, CopiedAndFlagged };

struct CopyUid {
    std::uint32_t uid_validity = 0;
    UidSet source;
    UidSet destination;
};

struct MoveOutcome {
    MoveMethod method = MoveMethod::Moved;
    bool gone_from_source = true;
    std::optional<CopyUid> copyuid;
    ExpungeOutcome expunge;
};

struct AppendUid {
    std::uint32_t uid_validity = 0;
    std::uint32_t uid = 0;
};

// A UID FETCH written to the server whose answer its owner reads record by
// record. Dropped before the completion, its tag is left for the next
// command to drain. Must not outlive its Connection.
class FetchStream {
  public:
    FetchStream(Connection& c, std::string tag, UidSet uids)
        : c_(&c), tag_(std::move(tag)), uids_(std::move(uids)) {}
    FetchStream(FetchStream&& other) noexcept;
    FetchStream& operator=(FetchStream&&) = delete;
    FetchStream(const FetchStream&) = delete;
    ~FetchStream();

    const std::string& tag() const { return tag_; }
    const UidSet& uids() const { return uids_; }
    bool finished() const { return finished_; }
    // UIDs of FETCH answers the reader could not read in full.
    const std::vector<std::uint32_t>& unparsable_uids() const { return unparsable_; }
    // The UIDs of every VANISHED (EARLIER) answer of a fetch with the
    // VANISHED modifier.
    const UidSet& vanished() const { return vanished_; }

  private:
    friend asio::awaitable<Result<std::unique_ptr<wire::FetchRecord>>> uid_fetch_items(
        FetchStream& stream);
    Connection* c_;
    std::string tag_;
    UidSet uids_;
    bool finished_ = false;
    // A read error or an exceeded budget ended the stream: later steps
    // answer its end without reading.
    bool failed_ = false;
    std::vector<std::uint32_t> unparsable_;
    UidSet vanished_;
};

asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(Connection& c,
                                                               search::SearchKey criteria);
asio::awaitable<Result<FetchStream>> uid_fetch(Connection& c, UidSet uids, command::FetchSpec items,
                                               std::optional<std::uint64_t> changed_since,
                                               bool vanished);
// The next FETCH record of the stream's set; null at the end of the answer
// (a NO or BAD completion is the error) and after an error. Every other
// untagged answer is charged to the budget and queued as unsolicited, except
// VANISHED (EARLIER), which is collected in the stream's vanished set.
asio::awaitable<Result<std::unique_ptr<wire::FetchRecord>>> uid_fetch_items(FetchStream& stream);
asio::awaitable<Result<std::vector<std::unique_ptr<wire::FetchRecord>>>> uid_fetch_all(
    FetchStream& stream);
asio::awaitable<Result<StoreOutcome>> uid_store(Connection& c, UidSet uids, FlagChange change);
asio::awaitable<Result<std::vector<Result<StoreOutcome>>>> uid_store_many(
    Connection& c, std::vector<std::pair<UidSet, FlagChange>> changes);
asio::awaitable<Result<ExpungeOutcome>> uid_expunge(Connection& c, UidSet uids);
asio::awaitable<Result<MoveOutcome>> uid_move(Connection& c, UidSet uids, std::string mailbox);
asio::awaitable<Result<std::optional<AppendUid>>> append(Connection& c, std::string mailbox,
                                                         std::vector<std::string> flags,
                                                         std::optional<std::int64_t> internal_date,
                                                         std::string message);
// The bytes of one section of one message; none when the server sent no
// matching section (the message is gone, or the section is NIL).
asio::awaitable<Result<std::optional<std::string>>> fetch_body(Connection& c, std::uint32_t uid,
                                                               command::BodySection section);

}  // namespace fm::imap::session

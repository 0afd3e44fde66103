// The bookkeeping around the commands of one IMAP session: tags, completion
// verdicts, the response budget, outstanding tags, the first fatal error, the
// unsolicited-event queue, and the facts every response may carry
// (capabilities, alerts, BYE text, the selected mailbox's message count).
//
// Session is the record these operations read and write. It belongs to the
// one task that drives the connection; nothing here locks.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imap/capabilities.h"
#include "imap/error.h"
#include "imap/response.h"
#include "imap/uid_set.h"

namespace fm::imap::session {

// Alerts kept for the user: at most this many, this many bytes in total, and
// this many bytes of one alert (a server may send any number of them).
inline constexpr std::size_t kMaxAlerts = 8;
inline constexpr std::size_t kMaxAlertBytes = 4096;
inline constexpr std::size_t kMaxAlertLength = 1024;
// Budget charged for every response however short, so a flood of tiny
// untagged responses still exhausts it.
inline constexpr std::uint64_t kResponseOverhead = 256;

struct SelectedMailbox {
    std::uint32_t message_count = 0;
};

struct Unsolicited {
    struct Exists {
        std::uint32_t count = 0;
    };
    struct Recent {
        std::uint32_t count = 0;
    };
    struct Expunge {
        std::uint32_t seq = 0;
    };
    struct Vanished {
        UidSet uids;
    };
    struct Fetch {
        std::unique_ptr<wire::FetchRecord> record;
    };
    std::variant<Exists, Recent, Expunge, Vanished, Fetch> event;
};

struct Session {
    std::uint32_t tag_counter = 0;
    std::vector<std::string> outstanding_tags;
    std::optional<SelectedMailbox> selected;
    std::string_view current_command;  // static text, set by the command runner
    std::uint64_t response_total = 0;
    std::uint64_t last_response_size = 0;
    std::uint64_t response_limit = 0;
    std::optional<Error> first_fatal_error;
    // Cleared by the transport when its stream is gone.
    bool stream_open = true;
    std::deque<Unsolicited> unsolicited;
    CapabilitySet capabilities;
    std::optional<std::string> bye_text;
    std::vector<std::string> alerts;
    ProviderKind provider = ProviderKind::Other;
};

std::string next_tag(Session& s);
Result<wire::Tagged> check_status(wire::Tagged completion, std::string_view command);
Error status_error(wire::Tagged completion, std::string_view command);
Result<void> require_selected(const Session& s);
Result<void> charge_session_budget(Session& s);
Result<void> end_command(Session& s, std::string_view tag);
// For a streaming command: also sets `failed` when the budget is exhausted.
Result<void> charge_response_budget(Session& s, bool& failed);
void forget_tag(Session& s, std::string_view tag);
Error remember_error(Session& s, Error error);
Result<void> check_usable(const Session& s);
void queue_unsolicited(Session& s, std::vector<wire::Untagged> responses);
std::optional<Unsolicited> event_from_untagged(wire::Untagged response);
std::vector<Unsolicited> take_unsolicited(Session& s);
// Appends the FETCH records of `requested` UIDs to `out`; queues the rest.
wire::Tagged collect_fetch_responses(Session& s, wire::Tagged completion, const UidSet& requested,
                                     std::vector<wire::Untagged> gathered,
                                     std::vector<std::unique_ptr<wire::FetchRecord>>& out);

struct ExpungeResults {
    std::vector<std::uint32_t> expunged;
    UidSet vanished;
    std::optional<wire::ResponseCode> copyuid;
};
ExpungeResults collect_expunge_responses(Session& s, std::vector<wire::Untagged> gathered);

// A FETCH abandoned before its tagged completion: its tag is drained by the
// next command (unless the session already failed).
void note_abandoned_fetch(Session& s, std::string_view tag, bool finished);

// ---- response observation ----

using ReadOutcome = std::expected<wire::Response, Error>;
// Records capabilities, alerts, BYE text and message-count changes; hands the
// response (or the error, completed with the BYE text) on.
ReadOutcome store_capabilities(Session& s, ReadOutcome outcome);
void merge_enabled(Session& s, const std::vector<std::string>& names);
void record_alert(Session& s, std::string_view text);

}  // namespace fm::imap::session

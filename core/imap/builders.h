// The command builders: one per command form the client sends, each returning
// a finished Command for check_command and encode. Mailbox names arrive
// already encoded as modified UTF-7.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/command.h"
#include "imap/response.h"
#include "imap/uid_set.h"

namespace fm::imap::command {

struct BodySection {
    enum class Kind : std::uint8_t { Whole, Header, Text, Mime };
    std::vector<std::uint32_t> path;  // 1-based; empty for the whole message
    Kind kind = Kind::Whole;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> partial;  // (start, length)
    friend bool operator==(const BodySection&, const BodySection&) = default;
};

struct FetchSpec {
    std::vector<std::string> header_fields;
    std::vector<BodySection> sections;
    bool flags = false;
    bool modseq = false;
    bool internal_date = false;
    bool size = false;
    bool envelope = false;
    bool body_structure = false;
    bool gmail_ids = false;
    bool gmail_labels = false;
    friend bool operator==(const FetchSpec&, const FetchSpec&) = default;
};

struct QresyncParams {
    std::uint32_t uid_validity = 0;
    std::uint64_t mod_seq = 0;
    std::optional<UidSet> known_uids;
    std::optional<std::pair<UidSet, UidSet>> seq_match;  // (sequence set, UID set)
};

enum class StoreMode : std::uint8_t { Add, Remove, Replace };

struct StoreChange {
    StoreMode mode = StoreMode::Add;
    std::string_view item = "FLAGS";  // or "X-GM-LABELS"
    bool silent = false;
    std::vector<std::string> names;
    std::optional<std::uint64_t> unchanged_since;
};

// The key under which a section's bytes come back in FETCH data.
struct SectionKey {
    wire::SectionKind kind = wire::SectionKind::Whole;
    std::vector<std::uint32_t> path;
    friend bool operator==(const SectionKey&, const SectionKey&) = default;
};

Command select_command(std::string_view mailbox, bool read_only, bool condstore,
                       const std::optional<QresyncParams>& qresync);
Command status_command(std::string_view mailbox, bool with_modseq);
Command uid_fetch_command(const UidSet& uids, const FetchSpec& spec,
                          std::optional<std::pair<std::uint64_t, bool>> changed_since);
Result<Command> store_command(const CapabilitySet& caps, const UidSet& uids,
                              const StoreChange& change);
Command uid_store_command(const UidSet& uids, std::optional<std::uint64_t> unchanged_since,
                          StoreMode mode, std::string_view item, bool silent,
                          const std::vector<std::string>& names);
std::vector<std::string> label_names(const std::vector<std::string>& labels);
Command append_command(std::string_view mailbox, const std::vector<std::string>& flags,
                       std::optional<std::int64_t> internal_date, std::string_view message);
Command list_command(std::string_view reference, std::string_view pattern, bool special_use);
Command enable_command(const std::vector<std::string>& extensions);
// NAMESPACE (RFC 2342): the server's personal, other-users' and shared
// namespaces.
Command namespace_command();
Command id_command(const std::vector<std::pair<std::string, std::string>>& fields);
Command login_command(std::string_view user, std::string_view password);
Command authenticate_command(std::string_view mechanism,
                             std::optional<std::string_view> initial_response);
Command uid_expunge_command(const UidSet& uids);
// `name` is "UID COPY" or "UID MOVE".
Command uid_copy_move_command(std::string_view name, const UidSet& uids, std::string_view mailbox);
FetchSpec headers_fetch_spec(bool gmail, bool spam_headers);
FetchSpec section_fetch_spec(const BodySection& section);
FetchSpec adapt_fetch_spec(const FetchSpec& spec, const CapabilitySet& caps);
SectionKey section_key(const BodySection& section);

}  // namespace fm::imap::command

namespace fm::imap::session {
// The change that sets (Add) or clears (Remove) the flags of `bits`.
command::StoreChange flag_change(std::uint8_t bits, command::StoreMode mode);
}  // namespace fm::imap::session

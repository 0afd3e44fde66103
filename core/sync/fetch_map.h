// Turning one FETCH answer of a header fetch into the row the store inserts,
// and the header-level readers it is built from: header search and text
// decoding, dates, message ids, RFC 2231 parameter values, the attachment
// rule, the list and spam headers and the Authentication-Results values.
//
// Lenient throughout: a missing item gives an empty, none, zero or false
// value, invalid UTF-8 becomes U+FFFD, nothing here fails.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imap/response.h"
#include "store/ops/insert_message.h"

namespace fm::sync {

// The store's row of one fetched message.
using IncomingMessage = store::FetchedHeader;
using MessageAddress = store::MessageAddress;

namespace order {

// One numbered piece of a parameter split by RFC 2231 ("filename*1*").
struct ParameterSection {
    std::uint32_t number = 0;
    bool extended = false;  // percent-encoded form
    std::string value;
};

// By number (unsigned); equal numbers keep their input order.
void sort_parameter_sections(std::vector<ParameterSection>& sections);

}  // namespace order

namespace map {

struct ListAndSpamHeaders {
    std::optional<std::string> list_id;
    bool has_list_id = false;
    bool has_list_unsubscribe = false;
    bool one_click_post = false;
    bool spam_flagged = false;
    friend bool operator==(const ListAndSpamHeaders&, const ListAndSpamHeaders&) = default;
};

struct HeaderDate {
    bool ok = false;
    std::int64_t seconds = 0;
};

// The row of one record, or none for a record without UID and for a
// settings-sync message. `label_mailboxes` are the record's labels already
// mapped to mailbox ids.
std::optional<IncomingMessage> message_from_fetch(
    const imap::wire::FetchRecord& record,
    std::optional<std::vector<std::int64_t>> label_mailboxes);

bool is_settings_sync_message(const imap::wire::FetchRecord& record);
ListAndSpamHeaders list_and_spam_headers(const imap::wire::FetchRecord& record);
std::vector<std::string> authentication_results(const imap::wire::FetchRecord& record);

// The value of the first header called `name` (ASCII case ignored), its
// continuation lines joined with one space; none when there is none.
std::optional<std::string> find_header(std::string_view section, std::string_view name);
// Encoded words decoded, folding removed, trimmed.
std::string decode_header_text(std::string_view raw);
// ok only for a date-time after 1970-01-01 00:00:00 UTC.
HeaderDate parse_header_date(std::string_view raw);
std::optional<std::string> normalize_message_id(std::optional<std::string_view> raw);
// Group markers (no mailbox or no host) are dropped; order kept.
std::vector<MessageAddress> envelope_addresses(
    const std::optional<std::vector<imap::wire::Address>>& list);
// Whether the part counts as an attachment.
bool classify_part(const imap::wire::BodyPart& part);

// The decoded value of parameter `name`: RFC 2231 sections, then the
// extended value, then the plain value.
std::optional<std::string> param_value(const imap::wire::Params& params, std::string_view name);
struct ExtendedValue {
    std::string charset;
    std::string rest;
};
// Charset before the first apostrophe, rest after the second; none with
// fewer than two apostrophes.
std::optional<ExtendedValue> split_extended_value(std::string_view value);
std::string percent_decode(std::string_view value);
// Unknown charsets, US-ASCII, UTF-8 and none decode as UTF-8 (U+FFFD for
// invalid sequences).
std::string decode_charset(std::string_view charset, std::string_view bytes);

// The UIDs of `a` missing from `b`; both ascending. One merge pass.
std::vector<std::uint32_t> uids_not_in(std::span<const std::uint32_t> a,
                                       std::span<const std::uint32_t> b);

}  // namespace map
}  // namespace fm::sync

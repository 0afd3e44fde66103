// Structured header values as the parser reads them: content types and
// dispositions with their parameters (RFC 2045, RFC 2231 continuations and
// charsets), address lists with groups and obsolete forms (RFC 5322), and
// dates with two-digit years and named zones.
//
// Input is one unfolded or folded header value as raw bytes; results are
// UTF-8. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fm::mime {

// A header list longer than this keeps its first entries only; a 50 MB header
// of commas must not become tens of millions of records.
inline constexpr std::size_t kMaxAddressesPerField = 10000;
// Parameters beyond this are ignored (RFC 2231 continuations multiply them).
inline constexpr std::size_t kMaxParameters = 256;

struct Parameter {
    std::string name;   // lower case
    std::string value;  // UTF-8, quotes and RFC 2231 encoding removed
};

// `Content-Type` or `Content-Disposition`: `type` is the media type's main
// type (or the disposition type), lower case; `subtype` is empty when absent.
struct ContentType {
    std::string type;
    std::optional<std::string> subtype;
    std::vector<Parameter> parameters;

    // The value of the first parameter with this name (ASCII case ignored).
    const std::string* parameter(std::string_view name) const;
};

ContentType parse_content_type(std::string_view value);

// One mailbox of an address list; members of groups are listed in place of
// their group. A name-only entry (no "@", no angle brackets) has no address.
struct Mailbox {
    std::optional<std::string> name;     // as written, quotes and comments resolved
    std::optional<std::string> address;  // as written, trimmed
    friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

std::vector<Mailbox> parse_address_list(std::string_view value);

struct DateTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zone_minutes = 0;  // east of UTC

    // Seconds since 1970-01-01 00:00 UTC, the zone applied.
    std::int64_t to_unix() const;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// RFC 5322 date-time with the obsolete forms: optional day name, two- and
// three-digit years, named zones, missing seconds, asctime order. nullopt when
// no day, month and year can be found or a field is out of range.
std::optional<DateTime> parse_date(std::string_view value);

// A header value with its folding removed: every CR and LF is dropped, the
// white space that followed them stays.
std::string unfold(std::string_view value);

// A message identifier from `Message-ID` or `Content-ID`: the text inside the
// first angle brackets, or the trimmed value without them.
std::optional<std::string> parse_message_id(std::string_view value);

}  // namespace fm::mime

// IMAP dates: the search date of SINCE/BEFORE/ON, the APPEND date-time and
// FETCH INTERNALDATE, all as Unix seconds (proleptic Gregorian, UTC). We
// always write UTC and read the numeric zone the server gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fm::imap::date {

// "5-Mar-2026"
std::string format_date(std::int64_t instant);
// "05-Mar-2026 09:07:03 +0000" (without the surrounding quotes)
std::string format_date_time(std::int64_t instant);
// None for anything that is not a valid IMAP date-time, including values
// whose instant does not fit 64 bits.
std::optional<std::int64_t> parse_date_time(std::string_view text);
// Days from 1970-01-01 (negative before it); month 1-12.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace fm::imap::date

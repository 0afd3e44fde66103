// The privacy statistics the body-store path records: per local day, the
// trackers found per sender domain (at most 200 domains a day), the messages
// with trackers and those with remote content.
//
// Writer connection inside a job for the writes; any connection for the
// switch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

// Domains counted under their own name per day; later ones count under ''.
inline constexpr std::int64_t kPrivacyDomainsPerDay = 200;

// floor((t + the local UTC offset at t) / 86,400).
std::int64_t local_day_number(std::int64_t t);
// True unless the setting row says 0 (a missing row counts as on).
Expected<bool> privacy_report_enabled(Connection& conn);
Expected<void> add_privacy_stat(Connection& conn, std::int64_t day, std::int64_t kind,
                                std::string_view domain, std::int64_t count);
// Whether `domain` may get its own kind-1 row on `day`.
Expected<bool> privacy_domain_allowed(Connection& conn, std::int64_t day, std::string_view domain);
// The registrable domain of the address's host, else the host lower-cased
// (ASCII), else ''.
std::string privacy_stat_domain(std::string_view address);

}  // namespace fm::store

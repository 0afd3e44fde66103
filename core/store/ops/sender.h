// What the store keeps about a message's sender: whether the sync layer
// vouches for it, the host and registrable domain of its From address, the
// time it was received, and the history of its domain (clean messages on
// other days make a domain known). Also the reference a caller needs to fetch
// a message's stored source.
//
// Writer operations run on the writer thread inside a job; reads on any
// connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/blake3.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// Neighbours looked at on each side of a day, and rows redrawn at most.
inline constexpr int kDomainNeighbours = 8;
inline constexpr std::int64_t kDomainDayRows = 500;

// The From address's host: white space and "<" ">" at the ends removed, the
// text after the last "@"; empty without "@".
std::string_view address_host(std::string_view address);
// The registrable domain of a host, or '' when it has none.
std::string registrable_domain_or_empty(std::string_view host);
// `sender_from_domain`: the vouched sender's whole host (trimmed, trailing
// dots removed, lower-cased) when it has a registrable domain; '' otherwise.
std::string from_domain(bool vouched, std::string_view from_addr);
// `sender_domain`: the vouched sender's registrable domain; '' otherwise.
std::string sender_domain_of(bool vouched, std::string_view from_addr);

struct MessageSourceRef {
    std::int64_t account_id = 0;
    std::optional<std::string> message_id_hdr;
    crypto::Digest32 hash{};
    std::int64_t message_id = 0;
};
Expected<std::optional<MessageSourceRef>> message_source_ref(Connection& conn,
                                                             std::int64_t message_id);
// "SELECT blob_id FROM message WHERE id = ?1"; none without a stored source.
Expected<std::optional<std::int64_t>> message_blob_id(Connection& conn, std::int64_t message_id);

// The received time of the nearest clean message of the domain before the
// UTC day (the newest of the 8 latest), else from the next day on (the
// earliest of the 8 earliest); `excluded` (-1 for none) is left out.
Expected<std::optional<std::int64_t>> nearest_clean_received(Connection& conn,
                                                             std::string_view domain,
                                                             std::int64_t day,
                                                             std::int64_t excluded);
// After a message's sender fields changed: redraws the rows of the day whose
// standing may hang on this message.
Expected<void> refresh_domain_day_rows(WriteCtx& ctx, std::int64_t message_id);

namespace ops {

// Records the vouching verdict and derived domains; a missing received time
// is taken from `received` when positive, else from the message date, and
// never replaced once set.
Expected<void> update_sender_fields(WriteCtx& ctx, std::int64_t message_id, bool vouched,
                                    std::int64_t received);

}  // namespace ops

}  // namespace fm::store

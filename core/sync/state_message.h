// Recognising the messages that settings sync keeps in a mailbox: they carry
// a fixed sender address and a Message-ID in a fixed domain, both in the
// reserved ".invalid" top-level domain, and a subject beginning "fm1 ". The
// writer of such messages uses the same two values.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace fm::state_sync::record {

inline constexpr std::string_view kStateSender = "state@feldmirran.invalid";
inline constexpr std::string_view kStateDomain = "state.feldmirran.invalid";

// True only when all three are present, the trimmed sender equals the state
// sender (ASCII case ignored), the trimmed message id (one pair of angle
// brackets removed, lower-cased) ends with "@" and the state domain, and the
// subject is longer than three bytes and begins with "fm1 ".
bool is_state_message(std::optional<std::string_view> sender,
                      std::optional<std::string_view> message_id,
                      std::optional<std::string_view> subject);

}  // namespace fm::state_sync::record

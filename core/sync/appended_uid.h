// The check the draft upload applies to what the server reported for a
// message it has just appended: the UID is trusted only when the server also
// reported the mailbox's UIDVALIDITY and it equals the one we hold.
//
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace fm::sync {

struct AppendResult {
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> uid_validity;
};

struct AppendedUid {
    bool trusted = false;
    std::uint32_t uid = 0;  // meaningful only when trusted
};

AppendedUid appended_uid(const AppendResult& reported, std::uint32_t expected_uid_validity);

}  // namespace fm::sync

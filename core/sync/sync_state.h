// What the sync engine reports about each account: its sync state, and its
// settings-sync status. Both travel through watch channels of the registry
// (sync::lifecycle::record_account_state and record_state_sync_status) and
// are compared by case and payload, so that an unchanged report wakes nobody.
//
// Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace fm::sync {

struct SyncPhase {
    struct Folders {
        friend bool operator==(const Folders&, const Folders&) = default;
    };
    struct Checking {
        friend bool operator==(const Checking&, const Checking&) = default;
    };
    struct Headers {
        std::int64_t mailbox = 0;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        friend bool operator==(const Headers&, const Headers&) = default;
    };
    struct Changes {
        friend bool operator==(const Changes&, const Changes&) = default;
    };
    struct Contents {
        friend bool operator==(const Contents&, const Contents&) = default;
    };
    std::variant<Folders, Checking, Headers, Changes, Contents> phase;
    friend bool operator==(const SyncPhase&, const SyncPhase&) = default;
};

struct SyncState {
    struct Connecting {
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Syncing {
        SyncPhase phase;
        friend bool operator==(const Syncing&, const Syncing&) = default;
    };
    struct Idle {
        std::int64_t last_sync_unix = 0;
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Error {
        std::uint32_t code = 0;  // an ErrorCode number
        std::int64_t retry_at_unix = 0;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Offline {
        friend bool operator==(const Offline&, const Offline&) = default;
    };
    std::variant<Connecting, Syncing, Idle, Error, Offline> state;
    friend bool operator==(const SyncState&, const SyncState&) = default;
};

using SyncStateMap = std::map<std::int64_t, SyncState>;

// The settings-sync status of one account. The settings-sync task owns its
// meaning; the registry only stores it and compares it.
struct StateSyncStatus {
    enum class State : std::uint8_t {
        Disabled,
        KeychainLocked,
        WaitingKey,
        UnsupportedVersion,
        Synced,
        Error
    };
    State state = State::Disabled;
    std::optional<std::string> detail;
    friend bool operator==(const StateSyncStatus&, const StateSyncStatus&) = default;
};

using StateSyncStatusMap = std::map<std::int64_t, StateSyncStatus>;

}  // namespace fm::sync

// The sync engine's settings record. The registry keeps one under a
// readers-writer lock; every task works on its own copy
// (sync::lib::settings_snapshot), taken when it sets up a connection, so no
// lock is held while a connection is being built and a change reaches the
// next connection, not the open ones.
//
// A plain value; copies own their texts and lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fm::sync {

using Duration = std::chrono::nanoseconds;

// The Graph mail API, used to send for accounts whose provider requires it.
struct GraphSettings {
    std::string base_url;
    std::vector<std::vector<std::uint8_t>> extra_roots;
    Duration connect_limit{};
    Duration request_limit{};
    friend bool operator==(const GraphSettings&, const GraphSettings&) = default;
};

// The Graph API's base address; a setting, the default being the public service.
inline constexpr std::string_view kDefaultGraphBaseUrl = "https://graph.microsoft.com/v1.0";

struct SyncSettings {
    GraphSettings graph;
    // The periodic sync of an account without an interval of its own.
    Duration default_sync_interval{};
    // Pause before reconnecting after a failure: base and ceiling of the
    // back-off of the account runner and its IDLE loop; the ceiling is also
    // the longest back-off of a failing draft job.
    Duration reconnect_backoff_base{};
    Duration reconnect_backoff_max{};
    Duration imap_time_limit{};
    // Longest sleep of the outbox loop, and the delay of the Sent refresh
    // after a delivery.
    Duration outbox_interval{};
    Duration sent_refresh_delay{};
    // After credentials_unavailable the next attempt waits at least this long.
    Duration credentials_retry_pause{};
    // The longest single wait of the account lifecycle.
    Duration lifecycle_wait_limit{};
    Duration smtp_connect_limit{};
    Duration smtp_command_limit{};
    Duration smtp_data_limit{};
    Duration smtp_data_end_limit{};
    // Background body download.
    std::uint64_t body_batch_max_messages = 0;
    std::uint64_t body_batch_max_bytes = 0;
    std::uint64_t body_candidates_per_round = 0;
    std::uint32_t body_auto_max_size = 0;
    bool idle_switch = false;
    bool background_body_downloads = false;

    friend bool operator==(const SyncSettings&, const SyncSettings&) = default;
};

// The defaults set when the engine is built.
SyncSettings default_sync_settings();

}  // namespace fm::sync

// Records carried only by the host callback interfaces (host.h). Plain
// values; field order is the order the interface layer relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ffi/ffi_error.h"

namespace fm::ffi {

// One change of a live list's rows.
struct FfiRowDiff {
    struct Insert {
        std::uint64_t index = 0;
        std::int64_t id = 0;
        friend bool operator==(const Insert&, const Insert&) = default;
    };
    struct Remove {
        std::uint64_t index = 0;
        std::int64_t id = 0;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct Update {
        std::uint64_t index = 0;
        std::int64_t id = 0;
        friend bool operator==(const Update&, const Update&) = default;
    };
    struct Reset {
        std::uint64_t len = 0;
        friend bool operator==(const Reset&, const Reset&) = default;
    };
    std::variant<Insert, Remove, Update, Reset> change;
    friend bool operator==(const FfiRowDiff&, const FfiRowDiff&) = default;
};

struct FfiSyncPhase {
    struct Folders {};
    struct Checking {};
    struct Headers {
        std::int64_t mailbox = 0;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    struct Changes {};
    struct Contents {};
    std::variant<Folders, Checking, Headers, Changes, Contents> phase;
};

struct FfiSyncState {
    struct Connecting {};
    struct Syncing {
        FfiSyncPhase phase;
    };
    struct Idle {
        std::int64_t last_sync_unix = 0;
    };
    struct Error {
        ErrorCode code = ErrorCode::Internal;
        std::int64_t retry_at_unix = 0;
    };
    struct Offline {};
    std::variant<Connecting, Syncing, Idle, Error, Offline> state;
};

// How often accounts fetch when nothing else wakes them.
struct FfiFetchInterval {
    struct Automatic {};
    struct Every {
        std::uint32_t seconds = 0;
    };
    struct Manual {};
    std::variant<Automatic, Every, Manual> interval;
};

struct FfiAccountStatus {
    std::int64_t account_id = 0;
    FfiSyncState state;
};

struct FfiImportProgress {
    std::uint64_t imported = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t errors = 0;
    bool finished = false;
    std::optional<FfiError> error;  // set when the import ended with an error
};

// Results of a search run on the server.
struct FfiServerHits {
    std::uint64_t total = 0;
    std::vector<std::int64_t> message_ids;
    bool complete = false;
    bool timed_out = false;
    bool truncated = false;
    std::uint32_t fetched = 0;
    std::uint32_t to_fetch = 0;
};

// One message to announce to the user.
struct FfiNewMail {
    std::int64_t message_id = 0;
    std::int64_t account_id = 0;
    std::string from_name;
    std::string from_addr;
    std::string subject;
    std::string snippet;
    std::int64_t date = 0;
    std::int64_t thread_id = 0;
};

struct FfiExportProgress {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t skipped = 0;
    std::uint64_t bytes = 0;
};

struct FfiExportSkip {
    std::int64_t message_id = 0;
    std::optional<std::int64_t> mailbox_id;
    std::string subject;
    std::int64_t date = 0;
    FfiError error;  // why this message was left out
};

// An export keeps the first kMaxExportSkips messages it left out and only
// counts the rest in skipped_more.
inline constexpr std::size_t kMaxExportSkips = 1000;

struct FfiExportResult {
    std::uint64_t exported = 0;
    std::uint64_t bytes = 0;
    std::vector<FfiExportSkip> skips;
    std::vector<std::string> files;
    std::uint64_t skipped_more = 0;
    std::optional<FfiError> error;  // set when the export as a whole failed
};

// What the host reports about the machine for the storage cleanup.
struct FfiCleanupConditions {
    bool device_ready = false;
    bool user_active = false;
    bool on_ac_power = false;
    bool in_window = false;
    std::uint64_t window_generation = 0;
};

struct Token {
    std::string access_token;
    std::int64_t expires_at = 0;  // seconds since 1970
};

struct Secret {
    std::string value;
};

struct DataKeyLookup {
    struct Found {
        std::vector<std::uint8_t> key;
    };
    struct NotFound {};
    struct Failed {
        std::int32_t status = 0;  // the key store's status code
    };
    std::variant<Found, NotFound, Failed> result;
};

struct SyncKeyLookup {
    struct Found {
        std::vector<std::vector<std::uint8_t>> secrets;
    };
    struct NotFound {};
    struct Failed {
        std::int32_t status = 0;
    };
    std::variant<Found, NotFound, Failed> result;
};

struct InstallTokenLookup {
    struct Found {
        std::string token;
    };
    struct NotFound {};
    struct Failed {
        std::int32_t status = 0;
    };
    std::variant<Found, NotFound, Failed> result;
};

enum class FfiEncryptionState : std::uint8_t { Starting, On, Waiting, Missing };
inline constexpr std::size_t kFfiEncryptionStateCount = 4;

// State of the store's encryption at rest.
struct FfiEncryptionStatus {
    FfiEncryptionState state = FfiEncryptionState::Starting;
    std::optional<std::string> detail;
    std::optional<std::int64_t> recovery_created_at;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool maximum = false;     // the database runs keyed
    bool converting = false;  // a conversion of the database is running
    friend bool operator==(const FfiEncryptionStatus&, const FfiEncryptionStatus&) = default;
};

// Storage use and cleanup status.
struct FfiStorageStatus {
    std::optional<std::uint64_t> store_bytes;
    std::uint64_t freeable_bytes = 0;
    bool cleanup_running = false;
    bool cleanup_paused = false;
    std::uint32_t progress_done = 0;
    std::uint32_t progress_total = 0;
    std::optional<std::int64_t> last_cleanup_at;
    std::uint64_t reusable_bytes = 0;
    std::uint64_t freed_bytes = 0;
    std::uint64_t reused_bytes = 0;
};

}  // namespace fm::ffi

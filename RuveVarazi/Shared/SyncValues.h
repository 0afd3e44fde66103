// How each account's synchronisation is doing (SyncState with its SyncPhase)
// and what changed in one open message list (ListChange): the values the core
// host makes from the core's sync reports and row changes, consumed on the
// main thread by the sync status, the offline banner, the accounts settings
// and the message list.
//
// Immutable values; the conversions are pure and run on any thread.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "ffi/host_records.h"

namespace fm::ui {

// A point in time to the second, as the core reports it (seconds since 1970).
using TimePoint = std::chrono::sys_seconds;

// A core counter or position as a signed integer; values above the signed
// maximum are clamped to it.
std::int64_t clampedSigned(std::uint64_t value);

// The phase of a running sync of one account.
struct SyncPhase {
    struct Folders {
        friend bool operator==(const Folders&, const Folders&) = default;
    };
    struct Checking {
        friend bool operator==(const Checking&, const Checking&) = default;
    };
    struct Progress {
        std::int64_t done = 0;
        std::int64_t total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Changes {
        friend bool operator==(const Changes&, const Changes&) = default;
    };
    struct Contents {
        friend bool operator==(const Contents&, const Contents&) = default;
    };
    std::variant<Folders, Checking, Progress, Changes, Contents> value;

    static SyncPhase folders() { return {Folders{}}; }
    static SyncPhase checking() { return {Checking{}}; }
    static SyncPhase progress(std::int64_t done, std::int64_t total) { return {Progress{done, total}}; }
    static SyncPhase changes() { return {Changes{}}; }
    static SyncPhase contents() { return {Contents{}}; }

    // The core's phase; a Headers phase drops its mailbox id.
    static SyncPhase fromCore(const ffi::FfiSyncPhase& phase);

    // "sync.folders", "sync.checking", "sync.progress %lld %lld" (done, then
    // total), "sync.changes", "sync.contents" in the UI language.
    QString localizedText() const;

    friend bool operator==(const SyncPhase&, const SyncPhase&) = default;
};

// The sync state of one account.
struct SyncState {
    struct Connecting {
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Syncing {
        SyncPhase phase;
        friend bool operator==(const Syncing&, const Syncing&) = default;
    };
    struct Idle {
        TimePoint lastSync{};
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Error {
        QString message;  // the user text of the core's error code
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Offline {
        friend bool operator==(const Offline&, const Offline&) = default;
    };
    std::variant<Connecting, Syncing, Idle, Error, Offline> value;

    static SyncState connecting() { return {Connecting{}}; }
    static SyncState syncing(SyncPhase phase) { return {Syncing{std::move(phase)}}; }
    static SyncState idle(TimePoint lastSync) { return {Idle{lastSync}}; }
    static SyncState error(QString message) { return {Error{std::move(message)}}; }
    static SyncState offline() { return {Offline{}}; }

    friend bool operator==(const SyncState&, const SyncState&) = default;
};

// What changed in one open message list.
struct ListChange {
    // Rows were inserted or removed: positions moved.
    struct Reload {
        std::uint64_t version = 0;
    };
    // Only these rows changed in place, in the order the core reported them
    // (duplicates kept).
    struct Update {
        std::uint64_t version = 0;
        std::vector<std::int64_t> indices;
    };
    // Every open list may have changed (events were lost).
    struct Reset {};
    std::variant<Reload, Update, Reset> value;

    static ListChange reload(std::uint64_t version) { return {Reload{version}}; }
    static ListChange update(std::uint64_t version, std::vector<std::int64_t> indices) {
        return {Update{version, std::move(indices)}};
    }
    static ListChange reset() { return {Reset{}}; }

    // One batch of the core's row changes: update with the positions when
    // every change is an in-place update (an empty batch too), else reload.
    static ListChange fromRowDiffs(std::uint64_t version, std::span<const ffi::FfiRowDiff> diffs);
};

}  // namespace fm::ui

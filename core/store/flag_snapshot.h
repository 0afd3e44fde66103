// The message flag snapshot: which message ids exist, which are unread and
// which are flagged, as three shared id sets, and the store's cache cell
// that keeps one snapshot current after every commit.
//
// The cell is shared by any number of reader threads and the writer thread;
// it is internally locked. Handed-out snapshots never change: the writer
// patches the cached sets copy-on-write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/id_set.h"
#include "store/sqlite.h"

namespace fm::store {

struct FlagSnapshot {
    SharedIdSet all;
    SharedIdSet unread;   // flag value 1 clear
    SharedIdSet flagged;  // flag value 4 set
};

// Reads "SELECT id, flags FROM message ORDER BY id" into a new snapshot.
Expected<FlagSnapshot> all_message_flags(Connection& conn);

// Applies one writer update: kind 0 sets the message's facts from its flags,
// kind 1 takes it out of all three sets. False (and nothing changed) for any
// other kind, which a snapshot cannot follow.
bool apply_flag_change(FlagSnapshot& snapshot, const FlagUpdate& change);

// How long a reader waits for another reader's build before building a
// private copy.
inline constexpr std::chrono::milliseconds kFlagSnapshotWait{2000};

class FlagSnapshotCell {
  public:
    enum class State { Empty, Building, Ready };

    State state() const;

    // Writer side, after a commit: a ready snapshot is patched (emptied when
    // an update cannot be followed), a build under way queues the updates,
    // an empty cell ignores them.
    void apply(std::span<const FlagUpdate> updates);

    // Reader side: the cached snapshot, or one built with `build` (run
    // outside the lock). One build at a time goes through the cell; others
    // wait up to `max_wait` and then build a private copy.
    Expected<FlagSnapshot> get(const std::function<Expected<FlagSnapshot>()>& build,
                               std::chrono::milliseconds max_wait = kFlagSnapshotWait);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Empty;       // guarded by mutex_
    std::vector<FlagUpdate> queued_;   // guarded by mutex_; while Building
    FlagSnapshot ready_;               // guarded by mutex_; while Ready
};

}  // namespace fm::store

#include "store/flag_snapshot.h"

#include "store/row_read.h"

namespace fm::store {

Expected<FlagSnapshot> all_message_flags(Connection& conn) {
    auto stmt = conn.cached("SELECT id, flags FROM message ORDER BY id");
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<std::int64_t> all, unread, flagged;
    while (true) {
        auto more = (*stmt)->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto id = row::integer(**stmt, 0);
        if (!id) return fail(std::move(id.error()));
        auto flags = row::integer(**stmt, 1);
        if (!flags) return fail(std::move(flags.error()));
        all.push_back(*id);
        if ((*flags & 1) == 0) unread.push_back(*id);
        if ((*flags & 4) != 0) flagged.push_back(*id);
    }
    // The rows come in id order already; the sort inside is cheap then.
    FlagSnapshot snapshot;
    snapshot.all = std::make_shared<IdSet>(id_set_from_ids(std::move(all)));
    snapshot.unread = std::make_shared<IdSet>(id_set_from_ids(std::move(unread)));
    snapshot.flagged = std::make_shared<IdSet>(id_set_from_ids(std::move(flagged)));
    return snapshot;
}

bool apply_flag_change(FlagSnapshot& snapshot, const FlagUpdate& change) {
    switch (change.kind) {
        case 0:
            set_id_membership(snapshot.all, change.message_id, true);
            set_id_membership(snapshot.unread, change.message_id, (change.flags & 1u) == 0);
            set_id_membership(snapshot.flagged, change.message_id, (change.flags & 4u) != 0);
            return true;
        case 1:
            set_id_membership(snapshot.all, change.message_id, false);
            set_id_membership(snapshot.unread, change.message_id, false);
            set_id_membership(snapshot.flagged, change.message_id, false);
            return true;
        default:
            return false;
    }
}

FlagSnapshotCell::State FlagSnapshotCell::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FlagSnapshotCell::apply(std::span<const FlagUpdate> updates) {
    if (updates.empty()) return;
    std::lock_guard lock(mutex_);
    switch (state_) {
        case State::Empty:
            return;
        case State::Building:
            queued_.insert(queued_.end(), updates.begin(), updates.end());
            return;
        case State::Ready:
            break;
    }
    for (const FlagUpdate& u : updates) {
        if (!apply_flag_change(ready_, u)) {
            // The cached sets can no longer be trusted: the next reader
            // builds them again from the database.
            ready_ = {};
            state_ = State::Empty;
            return;
        }
    }
}

Expected<FlagSnapshot> FlagSnapshotCell::get(const std::function<Expected<FlagSnapshot>()>& build,
                                             std::chrono::milliseconds max_wait) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + max_wait;
    while (state_ == State::Building) {
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            state_ == State::Building) {
            // The other build takes too long: build a copy of our own and
            // leave the cell to it.
            lock.unlock();
            return build();
        }
    }
    if (state_ == State::Ready) return ready_;

    state_ = State::Building;
    queued_.clear();
    lock.unlock();
    Expected<FlagSnapshot> built = [&]() -> Expected<FlagSnapshot> {
        try {
            return build();
        } catch (const std::exception& e) {
            return fail(ErrorCode::Internal, e.what());
        }
    }();
    lock.lock();
    std::vector<FlagUpdate> queued = std::exchange(queued_, {});
    state_ = State::Empty;
    Expected<FlagSnapshot> answer = std::move(built);
    if (answer) {
        bool followed = true;
        for (const FlagUpdate& u : queued) {
            if (!apply_flag_change(*answer, u)) {
                followed = false;
                break;
            }
        }
        if (followed) {
            ready_ = *answer;
            state_ = State::Ready;
        }
        // A change the snapshot cannot follow: the caller still gets its
        // (uncached) snapshot; the cell stays empty.
    }
    lock.unlock();
    changed_.notify_all();
    return answer;
}

}  // namespace fm::store

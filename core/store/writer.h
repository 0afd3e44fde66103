// The store's writer thread: it owns the only read-write connection, groups
// queued jobs into transactions under a work budget, runs each job under its
// own savepoint, commits with the durability the batch needs, publishes what
// the batch changed and only then answers the batch's jobs.
//
// WriterState is moved into the thread and touched by nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "store/announce.h"
#include "store/change_set.h"
#include "store/pack_writer.h"
#include "store/sqlite.h"
#include "store/writer_channel.h"

namespace fm::store {

inline constexpr std::uint64_t kBatchBudget = 500;
inline constexpr std::size_t kWriterStatementCache = 128;
inline constexpr std::chrono::seconds kCheckpointSpacing{1};

struct WriterState {
    Connection conn;
    PackWriter pack_writer;
    WriterCaches caches;
    std::int64_t next_blob_id = 1;
    std::shared_ptr<WriterChannel> channel;
    Announcer announcer;
};

// The thread body; returns after Stop (or when the channel's senders are
// gone) once every queued job has been answered. Exceptions escaping a job
// propagate out of here; the caller reports them and closes the channel.
void writer_loop(WriterState& state);

// Runs writer_loop, turning an escaping exception into a line on stderr and a
// closed channel, so every waiter learns "store writer stopped". Sets
// `finished` when the thread is about to end.
void run_writer_thread(WriterState state, std::atomic<bool>& finished);

}  // namespace fm::store

#include "store/writer.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/thread_role.h"
#include "store/store.h"

namespace fm::store {
namespace {

// Set on the writer thread for its whole life.
thread_local bool t_writer_thread = false;

constexpr const char* kWriterCannotWaitText =
    "Cannot block the store writer thread on a writer job: the job could only run after the "
    "one that waits for it.";

enum class Mode { Unset, Normal, Full };

Mode resolve(const Durability& d, const WriterCaches& caches) {
    switch (d.kind) {
        case Durability::Kind::Normal:
            return Mode::Normal;
        case Durability::Kind::Full:
            return Mode::Full;
        case Durability::Kind::ForMailbox: {
            auto it = caches.mailboxes.find(d.mailbox_id);
            return it != caches.mailboxes.end() && it->second.account_is_local ? Mode::Full
                                                                               : Mode::Normal;
        }
    }
    return Mode::Normal;
}

std::int64_t unix_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : secs;
}

std::optional<std::int64_t> cutoff_for(std::int64_t clock, std::uint32_t days) {
    if (days == 0) return std::nullopt;
    const std::int64_t span = static_cast<std::int64_t>(days) * 86'400;
    if (clock < std::numeric_limits<std::int64_t>::min() + span) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return clock - span;
}

void reload_caches(WriterState& s, bool* reload_pending) {
    auto caches = load_writer_caches(s.conn);
    if (caches) {
        s.caches = std::move(*caches);
        if (reload_pending != nullptr) *reload_pending = false;
    } else if (reload_pending != nullptr) {
        *reload_pending = true;
    }
}

void passive_checkpoint(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    if (stmt) (void)stmt->step();
}

class Writer {
  public:
    explicit Writer(WriterState& s) : s_(s), last_checkpoint_(std::chrono::steady_clock::now()) {}

    // A sliced job waiting for its next turn gives way to the jobs queued
    // meanwhile, and they to it: batches opened by a queued job and by a
    // paused one alternate, so neither a long job nor a stream of short ones
    // holds the other up for more than one batch.
    void loop() {
        bool stop = false;
        while (!stop) {
            // Paused jobs that got no turn in the last batch open this one.
            const bool resume_first = !resumed_ran_;
            resumed_ran_ = false;
            if (!pending_ && !resume_.empty() && resume_first) pending_ = take_resumed();
            if (!pending_) {
                std::optional<WriterMessage> m;
                if (resume_.empty()) {
                    m = s_.channel->receive();
                } else {
                    m = s_.channel->try_receive();
                }
                if (!m) {
                    pending_ = take_resumed();
                } else {
                    if (m->kind == WriterMessage::Kind::Stop) break;
                    if (m->kind == WriterMessage::Kind::Raw) {
                        if (m->raw) m->raw(s_.conn);
                        mode_ = Mode::Unset;
                        continue;
                    }
                    pending_ = std::move(m->job);
                    if (!pending_) continue;
                }
            }
            stop = run_batch();
        }
        stopping();
    }

  private:
    std::unique_ptr<WriterJob> take_resumed() {
        resumed_ran_ = true;
        std::unique_ptr<WriterJob> job = std::move(resume_.front());
        resume_.pop_front();
        return job;
    }

    // Answers one job that never got into a batch.
    void refuse(std::unique_ptr<WriterJob> job, const CoreError& error) { job->reply(&error); }

    bool set_mode(Mode wanted) {
        if (mode_ == wanted) return true;
        auto r = s_.conn.exec(wanted == Mode::Full
                                  ? "PRAGMA synchronous = FULL; PRAGMA fullfsync = ON;"
                                  : "PRAGMA synchronous = NORMAL; PRAGMA fullfsync = OFF;");
        if (!r) {
            mode_ = Mode::Unset;
            refuse(std::move(pending_), r.error());
            return false;
        }
        mode_ = wanted;
        return true;
    }

    // One transaction; answers true when a Stop arrived during it.
    bool run_batch() {
        const Mode durability = resolve(pending_->durability(), s_.caches);
        if (!set_mode(durability)) return false;
        if (auto r = s_.conn.exec_cached("BEGIN IMMEDIATE"); !r) {
            refuse(std::move(pending_), r.error());
            return false;
        }

        WriteCtx ctx(s_.conn, s_.pack_writer, s_.caches, s_.next_blob_id);
        ctx.clock = unix_now();
        ctx.cutoff = cutoff_for(ctx.clock, s_.announcer.signals->day_count.load());
        std::uint64_t budget = kBatchBudget;
        std::vector<std::unique_ptr<WriterJob>> finished;
        std::vector<RawTask> raws;
        std::optional<CoreError> batch_error;
        bool wish = false;
        bool reload_pending = false;
        bool stop_received = false;

        while (true) {
            std::unique_ptr<WriterJob> job = std::move(pending_);
            const std::uint64_t before = budget;
            wish = wish || job->wants_checkpoint();
            if (auto r = s_.conn.exec_cached("SAVEPOINT job"); !r) {
                batch_error = std::move(r.error());
                finished.push_back(std::move(job));
                break;
            }
            const ChangeSnapshot snapshot = snapshot_changes(ctx);
            ctx.folder_models.clear();
            const RunStatus status = job->run(ctx, before);
            std::uint64_t cost = 1;
            bool unfinished = false;
            if (status.kind == RunStatus::Kind::Failed) {
                (void)s_.conn.exec("ROLLBACK TO job; RELEASE job");
                rollback_changes(ctx, snapshot);
                reload_caches(s_, &reload_pending);
                finished.push_back(std::move(job));
            } else {
                if (auto r = s_.conn.exec_cached("RELEASE job"); !r)
                    batch_error = std::move(r.error());
                cost = std::max<std::uint64_t>(status.cost, 1);
                if (status.kind == RunStatus::Kind::Done) {
                    finished.push_back(std::move(job));
                } else {
                    resume_.push_back(std::move(job));
                    paused_in_batch_ = true;
                    resumed_ran_ = true;
                    unfinished = true;
                }
            }
            budget = cost > before ? 0 : before - cost;
            if (unfinished || batch_error || before <= cost) break;

            auto next = s_.channel->try_receive();
            if (!next) {
                // Nothing queued: a paused sliced job takes the rest of the budget.
                if (resume_.empty()) break;
                pending_ = take_resumed();
            } else {
                if (next->kind == WriterMessage::Kind::Stop) {
                    stop_received = true;
                    break;
                }
                if (next->kind == WriterMessage::Kind::Raw) {
                    raws.push_back(std::move(next->raw));
                    break;
                }
                if (!next->job) break;
                pending_ = std::move(next->job);
            }
            if (durability == Mode::Full ||
                resolve(pending_->durability(), s_.caches) == Mode::Normal) {
                continue;
            }
            break;  // a Full job starts the next batch
        }

        end_batch(ctx, durability, finished, batch_error, wish, reload_pending, raws.empty());
        if (!raws.empty()) {
            for (RawTask& task : raws) task(s_.conn);
            mode_ = Mode::Unset;
        }
        return stop_received;
    }

    void end_batch(WriteCtx& ctx, Mode durability,
                   std::vector<std::unique_ptr<WriterJob>>& finished,
                   std::optional<CoreError>& batch_error, bool wish, bool reload_pending,
                   bool no_raw_waiting) {
        s_.announcer.add_pre_commit_events(ctx);
        std::vector<MailboxCount> counts;
        if (!batch_error && durability == Mode::Full &&
            s_.announcer.signals->unsynced_commits.load()) {
            // Rewriting the header makes this batch's full sync cover the
            // commits made earlier under normal durability.
            auto version = s_.conn.query_int("PRAGMA user_version");
            if (!version) {
                batch_error = std::move(version.error());
            } else if (auto r = s_.conn.exec("PRAGMA user_version = " + std::to_string(*version));
                       !r) {
                batch_error = std::move(r.error());
            }
        }
        if (!batch_error) {
            auto read = s_.announcer.read_counts(ctx);
            if (!read) {
                batch_error = std::move(read.error());
            } else {
                counts = std::move(*read);
                if (auto synced = s_.pack_writer.sync_written(); !synced) {
                    batch_error = std::move(synced.error());
                }
            }
        }
        if (!batch_error) {
            if (auto r = s_.conn.exec_cached("COMMIT"); !r) batch_error = std::move(r.error());
        }
        if (batch_error) {
            (void)s_.conn.exec("ROLLBACK");
            reload_caches(s_, nullptr);
            if (pending_) finished.push_back(std::move(pending_));
            // The turn that paused is undone: its job cannot go on.
            if (paused_in_batch_) {
                finished.push_back(std::move(resume_.back()));
                resume_.pop_back();
            }
            paused_in_batch_ = false;
            for (auto& job : finished) job->reply(&*batch_error);
            return;
        }
        paused_in_batch_ = false;
        if (reload_pending) reload_caches(s_, nullptr);
        s_.announcer.signals->unsynced_commits.store(durability == Mode::Normal ? 1 : 0);
        s_.announcer.publish(ctx, std::move(counts));
        for (auto& job : finished) job->reply(nullptr);
        finished.clear();

        checkpoint_wanted_ = checkpoint_wanted_ || wish;
        if (checkpoint_wanted_) {
            const auto now = std::chrono::steady_clock::now();
            const bool queue_empty = no_raw_waiting && !pending_ && resume_.empty() && s_.channel->empty();
            if (queue_empty || now - last_checkpoint_ >= kCheckpointSpacing) {
                passive_checkpoint(s_.conn);
                checkpoint_wanted_ = false;
                last_checkpoint_ = now;
            }
        }
    }

    void stopping() {
        if (pending_) refuse(std::move(pending_), writer_stopped_error());
        while (!resume_.empty()) refuse(take_resumed(), writer_stopped_error());
        const CoreError stopped = writer_stopped_error();
        for (WriterMessage& m : s_.channel->close_receiver()) {
            if (m.kind == WriterMessage::Kind::Job && m.job) m.job->reply(&stopped);
        }
        passive_checkpoint(s_.conn);
    }

    WriterState& s_;
    Mode mode_ = Mode::Unset;
    std::unique_ptr<WriterJob> pending_;
    // Sliced jobs that asked for another turn, oldest first.
    std::deque<std::unique_ptr<WriterJob>> resume_;
    bool paused_in_batch_ = false;  // the last of resume_ paused in the open batch
    bool resumed_ran_ = false;      // a paused job had a turn in the last batch
    bool checkpoint_wanted_ = false;
    std::chrono::steady_clock::time_point last_checkpoint_;
};

}  // namespace

void writer_loop(WriterState& state) {
    Writer(state).loop();
}

void refuse_blocking_wait_here() {
    if (thread_drives_tasks()) throw std::logic_error(kBlockingInRuntimeText);
    if (t_writer_thread) throw std::logic_error(kWriterCannotWaitText);
}

void run_writer_thread(WriterState state, std::atomic<bool>& finished) {
    static constexpr std::string_view kName = "veravode-store-writer";
    apply_thread_priority(ThreadPriority::Utility);
    t_writer_thread = true;
    set_thread_name(kName);
    try {
        writer_loop(state);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veravode: %s stopped by a failing job: %s\n", kName.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "veravode: %s stopped by a failing job\n", kName.data());
    }
    // After a failure the jobs still queued are dropped unanswered: their
    // receivers see the closed reply and report "store writer stopped"; later
    // submissions are refused at once because the receiver is closed.
    (void)state.channel->close_receiver();
    state.conn.close();
    finished.store(true);
}

}  // namespace fm::store

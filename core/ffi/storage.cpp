#include "ffi/storage.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <variant>

#include "ffi/call.h"
#include "ffi/core.h"
#include "store/cleanup.h"
#include "store/store_files.h"

namespace fm::ffi::storage {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
namespace cleanup = store::cleanup;

// Runs no more than one run's failed steps in a row.
constexpr int kMaxFailedSteps = 5;

struct Settings {
    CleanupTimings timings;
    CleanupClock clock;
};

Settings settings(StorageCleanupState& s) {
    std::lock_guard lock(s.timings_mutex);
    return {s.timings, s.clock};
}

std::int64_t wall_now(const CleanupClock& clock) {
    if (clock.wall_seconds) return clock.wall_seconds();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return seconds < 0 ? 0 : seconds;
}

Clock::time_point monotonic_now(const CleanupClock& clock) {
    return clock.monotonic ? clock.monotonic() : Clock::now();
}

CleanupAllowanceLimits limits(StorageCleanupState& s) {
    std::lock_guard lock(s.allowance_mutex);
    return s.allowance;
}

// The store's policy for one step: the allowance (with the window flag) when
// the device is ready and on power, none (never compact the file) otherwise.
cleanup::CleanupPolicy policy_for(const CleanupAllowanceLimits& l, const FfiCleanupConditions& c) {
    cleanup::CleanupPolicy p;
    p.min_free_bytes = l.vacuum_min_free_bytes;
    p.min_free_percent = l.vacuum_min_free_percent;
    p.max_live_bytes = l.vacuum_max_live_bytes;
    p.max_live_bytes_forced = l.vacuum_max_live_bytes_in_window;
    p.vacuum_mode = (c.device_ready && c.on_ac_power) ? (c.in_window ? 1 : 0) : 2;
    p.throttle = c.user_active ? 1 : 0;
    return p;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

asio::awaitable<void> sleep_for(milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Sleeps `d`, or less when the wake is signalled (a stored signal ends it at
// once).
asio::awaitable<void> sleep_or_wake(StorageCleanupState& s, milliseconds d) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    (void)co_await (s.wake.async_wait() || timer.async_wait(asio::use_awaitable));
}

// One blocking job on the "background" pool. The outer error is the
// wrapper's (the core is shutting down, the job was cancelled or panicked),
// after which the cleanup task ends; the inner one is the store's.
template <typename T, typename Fn>
asio::awaitable<Expected<Expected<T>>> background_job(const std::weak_ptr<Runtimes>& weak, Fn fn) {
    auto runtimes = weak.lock();
    if (!runtimes) co_return fail(detail::shut_down_error());
    auto job = [fn = std::move(fn)]() mutable -> Expected<Expected<T>> { return fn(); };
    co_return co_await runtimes->await_blocking<Expected<T>>(RuntimeKind::Background,
                                                             std::move(job));
}

// While a step with an allowance runs: re-reads the host's conditions every
// `interval` and raises the run's stop flag once the device stops being
// ready, leaves power, or leaves the window the step began in. Runs until
// cancelled.
asio::awaitable<void> watch_step(std::shared_ptr<StorageCleanupHost> host,
                                 std::shared_ptr<std::atomic<bool>> stop, milliseconds interval,
                                 bool began_in_window) {
    for (;;) {
        asio::steady_timer timer(co_await asio::this_coro::executor, interval);
        co_await timer.async_wait(asio::use_awaitable);
        const FfiCleanupConditions c = host->cleanup_conditions();
        if (!c.device_ready || !c.on_ac_power || (began_in_window && !c.in_window))
            stop->store(true);
    }
}

void set_progress(FfiStorageStatus& st, const cleanup::StepReport& r) {
    st.progress_done = r.progress_done;
    st.progress_total = r.progress_total;
}

asio::awaitable<void> forward_status(WatchReceiver<FfiStorageStatus> status,
                                     std::shared_ptr<StorageCleanupHost> host) {
    for (;;) {
        FfiStorageStatus now = *status.borrow_and_update();
        host->on_storage_status(std::move(now));
        if (!co_await status.async_changed()) co_return;
    }
}

asio::awaitable<void> cleanup_task(std::shared_ptr<StorageCleanupState> state,
                                   std::weak_ptr<Runtimes> runtimes, store::Store store,
                                   std::shared_ptr<StorageCleanupHost> host) {
    StorageCleanupState& s = *state;
    co_await sleep_or_wake(s, settings(s).timings.start_delay);

    std::shared_ptr<cleanup::CleanupRun> run;
    std::optional<std::uint64_t> window_generation;
    int failed_steps = 0;

    for (;;) {
        const Settings now_settings = settings(s);
        const CleanupTimings& t = now_settings.timings;
        const bool requested = s.run_requested.load();

        if (!run) {
            const std::int64_t now = wall_now(now_settings.clock);
            auto read = [store] { return cleanup::read_cleanup_history(store); };
            auto history = co_await background_job<cleanup::CleanupHistory>(runtimes, read);
            if (!history) co_return;
            if (!*history) {
                co_await sleep_or_wake(s, t.retry_wait);
                continue;
            }
            const cleanup::CleanupHistory h = **history;

            bool start_run = requested || cleanup::is_due(h, now);
            if (!start_run) {
                // The window rule: a new maintenance window on power may
                // start a run that compacts the database file.
                const FfiCleanupConditions c = host->cleanup_conditions();
                if (c.device_ready && c.on_ac_power && c.in_window &&
                    window_generation != c.window_generation) {
                    const cleanup::CleanupPolicy policy = policy_for(limits(s), c);
                    auto ask = [store, policy] { return cleanup::vacuum_wanted(store, policy); };
                    auto wanted = co_await background_job<bool>(runtimes, ask);
                    if (wanted && *wanted && **wanted) {
                        window_generation = c.window_generation;
                        start_run = true;
                    }
                }
            }
            if (!start_run) {
                // Until the next due time, at least 1 s, at most idle_recheck_max.
                const std::int64_t due = cleanup::next_due(h);
                const std::int64_t wait_s = due > now ? due - now : 1;
                milliseconds delay = t.idle_recheck_max;
                if (wait_s <= t.idle_recheck_max.count() / 1000) delay = std::chrono::seconds(wait_s);
                co_await sleep_or_wake(s, delay);
                continue;
            }

            const bool manual = requested;
            if (!manual && !(h.scrub_due_at && *h.scrub_due_at <= now)) {
                if (!host->cleanup_conditions().device_ready) {
                    co_await sleep_or_wake(s, t.not_ready_wait);
                    continue;
                }
            }

            auto plan_fn = [store, now, manual] {
                return cleanup::begin_run(store, now, manual ? 1 : 0);
            };
            auto plan = co_await background_job<cleanup::CleanupRun>(runtimes, plan_fn);
            if (!plan) co_return;
            if (!*plan) {
                co_await sleep_or_wake(s, t.retry_wait);
                continue;
            }
            run = std::make_shared<cleanup::CleanupRun>(std::move(**plan));
            const std::uint32_t done = run->progress_done, total = run->progress_total;
            s.status.send_modify([&](FfiStorageStatus& st) {
                st.cleanup_running = true;
                st.cleanup_paused = false;
                st.progress_done = done;
                st.progress_total = total;
            });
        }

        // One turn of the step loop.
        const FfiCleanupConditions c = host->cleanup_conditions();
        if (s.run_requested.load()) {
            cleanup::raise_mode(*run, 1);
        } else if (run->compaction_mode != 2 && !c.device_ready) {
            const std::int64_t now = wall_now(now_settings.clock);
            auto read = [store] { return cleanup::read_cleanup_history(store); };
            auto history = co_await background_job<cleanup::CleanupHistory>(runtimes, read);
            if (history && *history && (*history)->scrub_due_at &&
                *(*history)->scrub_due_at <= now) {
                // A scrub is due: the next run is planned from the new history.
                run.reset();
                continue;
            }
            s.status.send_modify([](FfiStorageStatus& st) { st.cleanup_paused = true; });
            co_await sleep_or_wake(s, t.not_ready_wait);
            continue;
        }
        s.status.send_modify([](FfiStorageStatus& st) { st.cleanup_paused = false; });

        const bool allowance = c.device_ready && c.on_ac_power;
        const cleanup::CleanupPolicy policy = policy_for(limits(s), c);
        run->stop->store(false);
        auto step_fn = [run, policy] { return cleanup::step(*run, policy); };
        Expected<Expected<cleanup::StepReport>> outcome = fail(CoreError::internal(""));
        if (!allowance) {
            outcome = co_await background_job<cleanup::StepReport>(runtimes, step_fn);
        } else {
            using namespace asio::experimental::awaitable_operators;
            auto stepping = background_job<cleanup::StepReport>(runtimes, step_fn);
            auto watching = watch_step(host, run->stop, t.step_check_interval, c.in_window);
            auto first = co_await (std::move(stepping) || std::move(watching));
            outcome = std::move(std::get<0>(first));
        }
        if (!outcome) co_return;

        if (!*outcome) {
            s.failed_steps.store(++failed_steps);
            if (failed_steps < kMaxFailedSteps) {
                co_await sleep_or_wake(s, t.retry_wait);
                continue;
            }
            failed_steps = 0;
            s.failed_steps.store(0);
            run.reset();
            s.run_requested.store(false);
            s.status.send_modify([](FfiStorageStatus& st) {
                st.cleanup_running = false;
                st.cleanup_paused = false;
            });
            co_await sleep_or_wake(s, t.retry_wait);
            continue;
        }
        failed_steps = 0;
        s.failed_steps.store(0);
        const cleanup::StepReport report = **outcome;

        if (!report.finished) {
            s.status.send_modify([&](FfiStorageStatus& st) { set_progress(st, report); });
            co_await sleep_for(c.user_active ? t.step_pause_active : t.step_pause_idle);
            continue;
        }

        s.run_requested.store(false);
        run.reset();
        const std::int64_t now = wall_now(now_settings.clock);
        auto measure_fn = [store, now]() -> Expected<StatusMeasure> {
            return measure_status(store, now);
        };
        auto measured = co_await background_job<StatusMeasure>(runtimes, measure_fn);
        if (!measured) co_return;
        const StatusMeasure m = **measured;
        if (m.freeable_bytes) {
            std::lock_guard lock(s.refresh_mutex);
            s.last_refresh = monotonic_now(now_settings.clock);
        }
        s.finished_runs.fetch_add(1);
        s.status.send_modify([&](FfiStorageStatus& st) {
            st.cleanup_running = false;
            st.cleanup_paused = false;
            set_progress(st, report);
            st.freed_bytes = report.freed_bytes;
            st.reused_bytes = report.deleted_bytes;
            apply_measure(st, m);
        });
    }
}

}  // namespace

StatusMeasure measure_status(const store::Store& store, std::int64_t now) {
    StatusMeasure m;
    auto history = cleanup::read_cleanup_history(store);
    auto scan = cleanup::storage_scan(store, now);
    if (scan) {
        const int mode = history && history->scrub_until ? 2 : 1;
        m.freeable_bytes = store::cleanup::reclaimable_bytes(scan->packs, scan->data_key_held, mode);
        std::uint64_t bytes = 0;
        for (const store::cleanup::PackUsage& p : scan->packs) bytes += p.file_size;
        const auto db = store.database_path();
        bytes += file_size_or_zero(db) + file_size_or_zero(store::path_with_suffix(db, "-wal"));
        m.store_bytes = bytes;
        auto pages = cleanup::database_page_stats(store);
        m.reusable_bytes = pages ? pages->free_pages * pages->page_size : 0;
    }
    if (history) {
        m.history_read = true;
        m.last_cleanup_at = history->last_run_at;
    }
    return m;
}

void apply_measure(FfiStorageStatus& st, const StatusMeasure& m) {
    if (m.freeable_bytes) {
        st.freeable_bytes = *m.freeable_bytes;
        st.store_bytes = m.store_bytes;
        if (m.reusable_bytes) st.reusable_bytes = *m.reusable_bytes;
    }
    if (m.history_read) st.last_cleanup_at = m.last_cleanup_at;
}

Expected<void> start(const std::shared_ptr<StorageCleanupState>& state,
                     const std::shared_ptr<Runtimes>& runtimes, const store::Store& store,
                     std::shared_ptr<StorageCleanupHost> host) {
    if (state->started.exchange(true))
        return fail(CoreError::invalid_argument("storage cleanup already started"));
    runtimes->handle(RuntimeKind::Utility).spawn(forward_status(state->status.subscribe(), host));
    runtimes->handle(RuntimeKind::Background)
        .spawn(cleanup_task(state, runtimes, store, std::move(host)));
    return {};
}

Expected<void> clean_now(StorageCleanupState& state) {
    if (!state.started.load())
        return fail(CoreError::invalid_argument("storage cleanup not started"));
    state.run_requested.exchange(true);
    state.status.send_modify([](FfiStorageStatus& st) { st.cleanup_running = true; });
    state.wake.notify_one();
    return {};
}

CallHandle refresh_status(const std::shared_ptr<StorageCleanupState>& state,
                          const std::shared_ptr<Runtimes>& runtimes, const store::Store& store,
                          Completion<FfiStorageStatus> done) {
    auto fn = [state, store]() -> Expected<FfiStorageStatus> {
        StorageCleanupState& s = *state;
        const Settings now_settings = settings(s);
        bool fresh = false;
        {
            std::lock_guard lock(s.refresh_mutex);
            fresh = s.last_refresh && monotonic_now(now_settings.clock) - *s.last_refresh <
                                          now_settings.timings.status_max_age;
        }
        if (!fresh) {
            const StatusMeasure m = measure_status(store, wall_now(now_settings.clock));
            if (m.freeable_bytes) {
                std::lock_guard lock(s.refresh_mutex);
                s.last_refresh = monotonic_now(now_settings.clock);
            }
            s.status.send_modify([&](FfiStorageStatus& st) { apply_measure(st, m); });
        }
        return *s.status.borrow();
    };
    return call_blocking<FfiStorageStatus>(runtimes, RuntimeKind::Background, std::move(fn),
                                           std::move(done));
}

}  // namespace fm::ffi::storage

namespace fm::ffi {

Result<void> Core::start_storage_cleanup(std::shared_ptr<StorageCleanupHost> host) {
    if (!host) return std::unexpected(argument_error("host", "no host object"));
    return call_sync<void>([&]() -> Expected<void> {
        if (!store()) return fail(CoreError::internal("no store is open"));
        return storage::start(storage_cleanup_state(), runtimes(), *store(), std::move(host));
    });
}

Result<void> Core::clean_storage_now() {
    return call_sync<void>([&] { return storage::clean_now(*storage_cleanup_state()); });
}

CallHandle Core::refresh_storage_status(Completion<FfiStorageStatus> done) {
    if (!store()) {
        done(std::unexpected(to_ffi_error(CoreError::internal("no store is open"))));
        return CallHandle{};
    }
    return storage::refresh_status(storage_cleanup_state(), runtimes(), *store(), std::move(done));
}

}  // namespace fm::ffi

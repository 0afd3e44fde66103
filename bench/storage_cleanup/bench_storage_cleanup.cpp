// The storage cleanup of the core object over a store with 1 GiB of dead
// pack space (blobs two days old that nothing refers to, interleaved with a
// few live ones so the packs must be compacted). While the run goes on:
//   - one-row writer jobs are submitted every 5 ms and the time to their
//     answer is recorded (counters write_p50_ms, write_p99_ms, write_max_ms);
//   - every 300 ms the host's conditions turn not ready, and the time until
//     the running step has returned and the run shows itself paused is
//     recorded (stop_p99_ms, stop_max_ms); the device is then ready again.
// One iteration; the counters carry the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ffi/core.h"
#include "ffi/host.h"
#include "store/blob.h"
#include "store/store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlobBytes = 1 << 20;
constexpr int kDeadBlobs = 1024;  // 1 GiB
constexpr int kLiveEvery = 16;    // one live blob after every 16 dead ones

class NoCredentials : public fm::ffi::CredentialProvider {
  public:
    fm::ffi::HostCancelToken access_token(std::int64_t, fm::ffi::Completion<fm::ffi::Token> done) override {
        done(fm::ffi::Token{});
        return {};
    }
    fm::ffi::HostCancelToken oauth_token(std::int64_t, bool,
                                         fm::ffi::Completion<fm::ffi::Token> done) override {
        done(fm::ffi::Token{});
        return {};
    }
    fm::ffi::HostCancelToken password(std::int64_t, fm::ffi::Completion<fm::ffi::Secret> done) override {
        done(fm::ffi::Secret{});
        return {};
    }
};

class Host : public fm::ffi::StorageCleanupHost {
  public:
    fm::ffi::FfiCleanupConditions cleanup_conditions() override {
        fm::ffi::FfiCleanupConditions c;
        c.device_ready = ready.load();
        c.on_ac_power = true;
        return c;
    }
    void on_storage_status(fm::ffi::FfiStorageStatus status) override {
        if (status.cleanup_paused && !paused_seen.load()) {
            paused_at.store(Clock::now().time_since_epoch().count());
            paused_seen.store(true);
        }
    }
    std::atomic<bool> ready{true};
    std::atomic<bool> paused_seen{false};
    std::atomic<Clock::rep> paused_at{0};
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

bool write_blob(const fm::store::Store& store, const std::vector<std::uint8_t>& raw,
                std::int64_t created_at, bool live, std::int64_t ref) {
    auto prepared = fm::store::hash_and_compress(raw);
    if (!prepared) return false;
    auto r = fm::store::wait_reply_blocking(fm::store::submit_job<std::monostate>(
        store, fm::store::Durability::normal(), false,
        [p = std::move(*prepared), created_at, live, ref](
            fm::store::WriteCtx& ctx, std::uint64_t) -> fm::Expected<fm::store::JobStep<std::monostate>> {
            auto id = fm::store::write_blob(ctx, p, created_at);
            if (!id) return std::unexpected(std::move(id.error()));
            if (live) {
                auto stmt = ctx.conn.prepare(
                    "INSERT INTO attachment_text (attachment_id, blob_id, bytes, pages) VALUES (?1, ?2, 0, 0)");
                if (!stmt) return std::unexpected(std::move(stmt.error()));
                stmt->bind(1, ref).bind(2, *id);
                if (auto s = stmt->step(); !s) return std::unexpected(std::move(s.error()));
            }
            return fm::store::JobStep<std::monostate>::done({});
        }));
    return r.has_value();
}

void BM_CleanupRunWithWritersAndPauses(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("fm-bench-cleanup-" + std::to_string(std::random_device{}()));
    std::vector<double> write_ms, stop_ms;
    for (auto _ : state) {
        state.PauseTiming();
        auto opened = fm::ffi::Core::open({dir.string(), {}}, std::make_shared<NoCredentials>());
        if (!opened) {
            state.SkipWithError(opened.error().detail.c_str());
            break;
        }
        auto core = *opened;
        const fm::store::Store& store = *core->store();
        const std::int64_t old = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() -
                                 2 * 86'400;
        std::mt19937 rng(7);
        std::vector<std::uint8_t> raw(kBlobBytes);
        std::int64_t ref = 0;
        for (int i = 0; i < kDeadBlobs; ++i) {
            for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
            if (!write_blob(store, raw, old, false, 0)) {
                state.SkipWithError("writing a blob failed");
                return;
            }
            if (i % kLiveEvery == 0) {
                for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
                write_blob(store, raw, old, true, ++ref);
            }
        }
        if (!fm::store::wait_reply_blocking(fm::store::submit_job<std::monostate>(
                store, fm::store::Durability::normal(), false,
                [](fm::store::WriteCtx& ctx, std::uint64_t) -> fm::Expected<fm::store::JobStep<std::monostate>> {
                    if (auto r = ctx.conn.exec("CREATE TABLE probe(id INTEGER PRIMARY KEY, v INTEGER)"); !r)
                        return std::unexpected(std::move(r.error()));
                    return fm::store::JobStep<std::monostate>::done({});
                }))) {
            state.SkipWithError("probe table");
            return;
        }
        auto cleanup = core->storage_cleanup_state();
        {
            std::lock_guard lock(cleanup->timings_mutex);
            cleanup->timings.not_ready_wait = 10ms;
            // The store never ran a cleanup, so a run is due at once; a due
            // run (unlike one the user asked for) pauses for the device.
            cleanup->timings.start_delay = 0ms;
        }
        auto host = std::make_shared<Host>();
        state.ResumeTiming();

        (void)core->start_storage_cleanup(host);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            std::int64_t n = 0;
            while (!done) {
                const auto t0 = Clock::now();
                auto r = fm::store::wait_reply_blocking(fm::store::submit_job<std::monostate>(
                    store, fm::store::Durability::normal(), false,
                    [v = ++n](fm::store::WriteCtx& ctx, std::uint64_t)
                        -> fm::Expected<fm::store::JobStep<std::monostate>> {
                        auto stmt = ctx.conn.prepare("INSERT INTO probe(v) VALUES (?1)");
                        if (!stmt) return std::unexpected(std::move(stmt.error()));
                        stmt->bind(1, v);
                        if (auto s = stmt->step(); !s) return std::unexpected(std::move(s.error()));
                        return fm::store::JobStep<std::monostate>::done({});
                    }));
                if (r) {
                    write_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
                std::this_thread::sleep_for(5ms);
            }
        });
        // The pauses: only while a run is under way and not paused already.
        while (cleanup->finished_runs.load() == 0) {
            std::this_thread::sleep_for(300ms);
            const auto status = *cleanup->status.borrow();
            if (!status.cleanup_running || status.cleanup_paused) continue;
            host->paused_seen = false;
            const auto t0 = Clock::now();
            host->ready = false;
            while (!host->paused_seen.load() && cleanup->finished_runs.load() == 0 &&
                   Clock::now() - t0 < 5s)
                std::this_thread::sleep_for(100us);
            if (host->paused_seen.load())
                stop_ms.push_back(std::chrono::duration<double, std::milli>(
                    Clock::time_point(Clock::duration(host->paused_at.load())) - t0).count());
            host->ready = true;
        }
        done = true;
        writer.join();
        state.PauseTiming();
        core->shutdown();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    state.counters["write_p50_ms"] = percentile(write_ms, 0.50);
    state.counters["write_p99_ms"] = percentile(write_ms, 0.99);
    state.counters["write_max_ms"] = percentile(write_ms, 1.0);
    state.counters["writes"] = static_cast<double>(write_ms.size());
    state.counters["stop_p99_ms"] = percentile(stop_ms, 0.99);
    state.counters["stop_max_ms"] = percentile(stop_ms, 1.0);
    state.counters["stops"] = static_cast<double>(stop_ms.size());
}

BENCHMARK(BM_CleanupRunWithWritersAndPauses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

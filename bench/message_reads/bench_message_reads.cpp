// Reads of single messages and correspondents: the verified source of a
// sealed 20 KiB message, the view-source cut of 50 MiB and 60 MiB
// plain-packed sources (with the peak of heap bytes held during the read),
// thread ids of 10,000 messages, and the affinity map over 20,000 contact
// rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "store/blob.h"
#include "store/correspondent_reads.h"
#include "store/message_reads.h"
#include "store/store.h"
#include "support/temp_dir.h"

// Heap bytes in use and their peak, for the memory figure of the cut read.
namespace {
std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const auto now = g_in_use.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
void counted_free(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - 16;
    g_in_use.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(base)));
    std::free(base);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace fm::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
T must(Expected<T> r) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
}

void exec(const Store& store, std::string sql) {
    (void)must(wait_reply_blocking(submit_job<std::monostate>(
        store, Durability::normal(), false,
        [sql = std::move(sql)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (auto r = ctx.conn.exec(sql); !r) return fail(std::move(r.error()));
            return JobStep<std::monostate>::done({});
        })));
}

std::int64_t put(const Store& store, const Bytes& raw) {
    auto prepared = must(hash_and_compress(raw));
    return must(wait_reply_blocking(submit_job<std::int64_t>(
        store, Durability::normal(), false,
        [p = std::move(prepared)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::int64_t>> {
            auto id = write_blob(ctx, p, 0);
            if (!id) return fail(std::move(id.error()));
            return JobStep<std::int64_t>::done(*id);
        })));
}

// Mail-like text: header lines, then body lines of random words.
Bytes mail_text(std::size_t size, std::uint32_t seed) {
    static const char* kWords[] = {"the", "meeting", "invoice", "tomorrow", "project", "report",
                                   "please", "attached", "regards", "schedule", "budget", "team"};
    std::mt19937 rng(seed);
    std::string s = "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: notes\r\n\r\n";
    while (s.size() < size) {
        for (int w = 0; w < 12; ++w) {
            s += kWords[rng() % 12];
            s += ' ';
        }
        s += std::to_string(rng()) + "\r\n";
    }
    s.resize(size);
    return {s.begin(), s.end()};
}

void with_message(const Store& store, std::int64_t blob) {
    exec(store,
         "INSERT INTO thread (id, account_id) VALUES (1, 1);"
         "INSERT INTO message (id, account_id, thread_id, date, blob_id) VALUES (1, 1, 1, 0, " +
             std::to_string(blob) + ")");
}

std::shared_ptr<const DataKey> data_key() {
    std::array<std::uint8_t, DataKey::kSecretSize> secret{};
    secret.fill(3);
    std::array<std::uint8_t, DataKey::kKeyIdSize> id{};
    id.fill(4);
    return std::make_shared<const DataKey>(secret, id);
}

// Per-iteration times, reported as p50 / p99 in microseconds.
struct Times {
    std::vector<double> us;
    void report(benchmark::State& state) {
        std::sort(us.begin(), us.end());
        if (us.empty()) return;
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
};

template <typename F>
void timed(benchmark::State& state, Times& times, F&& f) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f());
        times.us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_MessageSourceSealed20K(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = must(Store::open(dir.path() / "store", nullptr));
    store.install_data_key(data_key());
    with_message(store, put(store, mail_text(20 * 1024, 1)));
    if (must(read::message_source(store, 1))->size() != 20 * 1024) throw std::runtime_error("size");
    Times times;
    timed(state, times, [&] { return must(read::message_source(store, 1)); });
    times.report(state);
}
BENCHMARK(BM_MessageSourceSealed20K)->Unit(benchmark::kMicrosecond);

// The view-source cut of a plain-packed source of range(0) MiB.
void BM_RawSourceCut(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = must(Store::open(dir.path() / "store", nullptr));
    {
        const Bytes big = mail_text(static_cast<std::size_t>(state.range(0)) << 20, 2);
        with_message(store, put(store, big));
    }
    (void)must(read::raw_source(store, 1, 2'097'152));
    Times times;
    std::int64_t worst = 0;
    for (auto _ : state) {
        const auto base = g_in_use.load();
        g_peak.store(base);
        const auto t0 = std::chrono::steady_clock::now();
        auto cut = must(read::raw_source(store, 1, 2'097'152));
        times.us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        worst = std::max(worst, g_peak.load() - base);
        if (!cut || cut->bytes.size() != 2'097'152) throw std::runtime_error("cut");
        benchmark::DoNotOptimize(cut);
    }
    times.report(state);
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
}
BENCHMARK(BM_RawSourceCut)->Arg(50)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_MessageThreadIds10K(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = must(Store::open(dir.path() / "store", nullptr));
    exec(store,
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 10000) "
         "INSERT INTO message (id, account_id, thread_id, date) SELECT i * 3, 1, i / 4, i FROM c");
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= 10'000; ++i) ids.push_back(((i * 7919) % 10'000 + 1) * 3);
    if (must(read::message_thread_ids(store, ids)).size() != ids.size()) throw std::runtime_error("ids");
    Times times;
    timed(state, times, [&] { return must(read::message_thread_ids(store, ids)); });
    times.report(state);
}
BENCHMARK(BM_MessageThreadIds10K)->Unit(benchmark::kMillisecond);

void BM_CorrespondentAffinity20K(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = must(Store::open(dir.path() / "store", nullptr));
    exec(store,
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 25000) "
         "INSERT INTO contact_stat (addr, sent_count, received_count, last_contact) "
         "SELECT 'person' || i || '@example.com', i % 13, i % 97, 1700000000 - i * 3600 FROM c");
    if (must(read::correspondent_affinity(store, 1'700'000'000)).empty())
        throw std::runtime_error("rows");
    Times times;
    timed(state, times, [&] { return must(read::correspondent_affinity(store, 1'700'000'000)); });
    times.report(state);
}
BENCHMARK(BM_CorrespondentAffinity20K)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fm::store

BENCHMARK_MAIN();

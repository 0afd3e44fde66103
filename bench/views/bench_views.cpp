// List view members over one mailbox of 1,000,000 messages written through
// the store's writers by the large-store fixture (replies joining earlier
// conversations for 35 % of the messages, read, flagged, deleted, snoozed
// and spam-review marks): the members in message and conversation form, a
// window of 100 rows at a random position with its summary rows read in one
// read transaction, and an export page of 100 after a random cursor.
//
// The store is built once into FM_LARGE_STORE_DIR (default: a directory in
// the system's temporary directory) and re-opened by later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "store/export_reads.h"
#include "store/read_frame.h"
#include "store/store.h"
#include "store/views/account_reads.h"
#include "store/views/members.h"
#include "support/large_store.h"

namespace fm::store {
namespace {

constexpr std::int64_t kMessages = 1'000'000;

template <typename T>
T must(Expected<T> r) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
}

std::filesystem::path store_directory() {
    if (const char* dir = std::getenv("FM_LARGE_STORE_DIR"); dir != nullptr && *dir != '\0') return dir;
    return std::filesystem::temp_directory_path() / "fm-large-store-1m";
}

struct BigStore {
    fm::testing::LargeStoreLayout layout;
    std::optional<Store> store;

    BigStore() {
        store.emplace(must(fm::testing::open_large_store(
            store_directory(), fm::testing::LargeStoreShape::one_mailbox(kMessages), &layout)));
    }
    views::ViewKey inbox() const { return {views::kMailboxView, 0, layout.inbox}; }
};

BigStore& big() {
    static BigStore s;
    return s;
}

void BM_MessageForm(benchmark::State& state) {
    BigStore& s = big();
    for (auto _ : state) {
        auto m = read::with_reader(*s.store, [&s](Connection& c) {
            return views::special_views(c, s.inbox(), false, std::nullopt, std::nullopt);
        });
        benchmark::DoNotOptimize(must(std::move(m)).rows.size());
    }
}
BENCHMARK(BM_MessageForm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConversationForm(benchmark::State& state) {
    BigStore& s = big();
    for (auto _ : state) {
        auto m = read::with_reader(*s.store, [&s](Connection& c) {
            return views::special_views(c, s.inbox(), true, std::nullopt, std::nullopt);
        });
        benchmark::DoNotOptimize(must(std::move(m)).rows.size());
    }
}
BENCHMARK(BM_ConversationForm)->Unit(benchmark::kMillisecond)->Iterations(5);

// A slice of 100 rows of the members at a random position, then their
// summary rows in one read transaction.
void BM_Window100(benchmark::State& state) {
    BigStore& s = big();
    auto members = must(read::with_reader(*s.store, [&s](Connection& c) {
        return views::special_views(c, s.inbox(), false, std::nullopt, std::nullopt);
    }));
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> ids(100);
    for (auto _ : state) {
        const std::size_t n = members.rows.size();
        const std::size_t start = rng() % (n - 100);
        for (std::size_t p = 0; p < 100; ++p) ids[p] = members.rows[n - 1 - (start + p)].second;
        auto rows = read::with_reader(*s.store, [&](Connection& c) { return message_summary_in_tx(c, ids); });
        benchmark::DoNotOptimize(must(std::move(rows)).size());
    }
}
BENCHMARK(BM_Window100)->Unit(benchmark::kMicrosecond)->ComputeStatistics("p99", [](const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[static_cast<std::size_t>(0.99 * static_cast<double>(s.size() - 1))];
})->Repetitions(200)->Iterations(1)->ReportAggregatesOnly(true);

void BM_ExportPage100(benchmark::State& state) {
    BigStore& s = big();
    std::mt19937_64 rng(11);
    for (auto _ : state) {
        const std::int64_t cursor = static_cast<std::int64_t>(rng() % (kMessages - 100));
        auto page = read::export_page(*s.store, s.layout.inbox, cursor, 100);
        benchmark::DoNotOptimize(must(std::move(page)).size());
    }
}
BENCHMARK(BM_ExportPage100)->Unit(benchmark::kMicrosecond)->Repetitions(200)->Iterations(1)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace fm::store

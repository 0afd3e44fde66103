// The store frame's hot paths: a pooled reader taken, one cached one-row
// read and the reader given back; mapping a million integer-pair rows; and
// header blocks of message sources stored as small rows and as plain pack
// records (padded past 32 KiB with an incompressible attachment).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "store/blob.h"
#include "store/pack_reader.h"
#include "store/row_read.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kSources = 10'000;
constexpr std::size_t kSourceSize = 20 * 1024;
constexpr std::int64_t kPairRows = 1'000'000;

Store open_store(const fm::testing::TempDir& dir) {
    auto s = Store::open(dir.path() / "store", nullptr);
    if (!s) throw std::runtime_error(s.error().message());
    return std::move(*s);
}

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

// A million integer pairs, read back on a pooled reader as the store's
// queries are.
void make_pairs(const Store& store) {
    exec(store,
         "CREATE TABLE p(a INTEGER, b INTEGER); "
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
             std::to_string(kPairRows) + ") INSERT INTO p SELECT i, i * 7 FROM c");
}

void BM_PooledOneRowRead(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = open_store(dir);
    exec(store,
         "INSERT INTO account (id, kind, display_name, address, created_at) VALUES (1, 0, 'a', "
         "'a@x', 0)");
    for (auto _ : state) {
        auto reader = must(read::acquire_reader(store));
        auto stmt = must(reader->cached("SELECT address FROM account WHERE id = ?1"));
        stmt->bind(1, std::int64_t{1});
        (void)must(stmt->step());
        benchmark::DoNotOptimize(must(row::text_view(*stmt, 0)).size());
    }
}
BENCHMARK(BM_PooledOneRowRead)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_MapIntegerPairs(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = open_store(dir);
    make_pairs(store);
    auto reader = must(read::acquire_reader(store));
    Connection& conn = reader.conn();
    for (auto _ : state) {
        auto stmt = must(conn.cached("SELECT a, b FROM p"));
        auto rows = must(row::collect_rows(*stmt, row::integer_pair_row));
        if (rows.size() != static_cast<std::size_t>(kPairRows)) state.SkipWithError("row count");
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kPairRows);
}
void BM_StepIntegerPairsUnchecked(benchmark::State& state) {
    fm::testing::TempDir dir;
    Store store = open_store(dir);
    make_pairs(store);
    auto reader = must(read::acquire_reader(store));
    Connection& conn = reader.conn();
    for (auto _ : state) {
        auto stmt = must(conn.cached("SELECT a, b FROM p"));
        std::int64_t sum = 0;
        while (*stmt->step()) sum += stmt->int64(0) + stmt->int64(1);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StepIntegerPairsUnchecked)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MapIntegerPairs)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

Bytes source(std::mt19937& rng, int n, bool padded) {
    static const char* words[] = {"the",     "meeting", "invoice", "tomorrow", "please",
                                  "regards", "project", "update",  "attached", "thanks"};
    std::string m = "From: sender" + std::to_string(n) +
                    "@example.org\r\nTo: you@example.org\r\nSubject: message " + std::to_string(n) +
                    "\r\nMessage-ID: <" + std::to_string(rng()) +
                    "@example.org>\r\nReceived: from relay" + std::to_string(n) +
                    ".example.org\r\n\r\n";
    while (m.size() < kSourceSize) {
        m += words[rng() % std::size(words)];
        m += (rng() % 12 == 0) ? "\r\n" : " ";
    }
    Bytes out(m.begin(), m.end());
    if (padded) {
        for (int i = 0; i < 40 * 1024; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    return out;
}

void BM_HeaderBlocks(benchmark::State& state) {
    const bool padded = state.range(0) != 0;
    fm::testing::TempDir dir;
    Store store = open_store(dir);
    std::mt19937 rng(7);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kSources; ++i) {
        auto prepared = must(hash_and_compress(source(rng, i, padded)));
        ids.push_back(must(wait_reply_blocking(submit_job<std::int64_t>(
            store, Durability::normal(), false,
            [p = std::move(prepared)](WriteCtx& ctx,
                                      std::uint64_t) -> Expected<JobStep<std::int64_t>> {
                auto id = write_blob(ctx, p, 0);
                if (!id) return fail(std::move(id.error()));
                return JobStep<std::int64_t>::done(*id);
            }))));
    }
    auto reader = must(read::acquire_reader(store));
    for (auto _ : state) {
        for (std::int64_t id : ids) {
            auto head = must(read_message_head(store.pack_reader(), reader.conn(), id));
            if (!head) state.SkipWithError("no header block");
            benchmark::DoNotOptimize(head->bytes.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSources);
    state.SetLabel(padded ? "plain packs" : "small rows");
}
BENCHMARK(BM_HeaderBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fm::store

BENCHMARK_MAIN();

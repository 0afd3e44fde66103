// List view members over one mailbox of 1,000,000 messages (conversations of
// five messages for 30 % of the threads): the members in message and
// conversation form, a window of 100 rows at a random position with its
// summary rows read in one read transaction, and an export page of 100 after
// a random cursor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/export_reads.h"
#include "store/read_frame.h"
#include "store/store.h"
#include "store/views/account_reads.h"
#include "store/views/members.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

constexpr std::int64_t kMessages = 1'000'000;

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

struct BigStore {
    fm::testing::TempDir dir;
    std::optional<Store> store;

    BigStore() {
        store.emplace(must(Store::open(dir.path() / "store", nullptr)));
        exec(*store, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (1, 0, 'a', 'a@x.org', 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES (1, 1, 'INBOX', '/', 'inbox');
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < )sql" +
                         std::to_string(kMessages) + R"sql()
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc, subject, snippet)
SELECT i, 1,
       ((i - 1) / 7) * 3 + CASE WHEN (i - 1) % 7 < 5 THEN 1 WHEN (i - 1) % 7 = 5 THEN 2 ELSE 3 END,
       i / 2, CASE WHEN i % 3 = 0 THEN 0 ELSE 1 END,
       'User ' || (i % 50), 'u' || (i % 50) || '@x.org', 'u' || (i % 50) || '@x.org', 'Subject ' || i, 'snippet'
FROM c;
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) SELECT 1, id, date, 0 FROM message;
INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, unread_count)
  SELECT thread_id, 1, MAX(date), COUNT(*), SUM(flags & 1 = 0) FROM message GROUP BY thread_id;
)sql");
    }
};

BigStore& big() {
    static BigStore s;
    return s;
}

void BM_MessageForm(benchmark::State& state) {
    BigStore& s = big();
    for (auto _ : state) {
        auto m = read::with_reader(*s.store, [](Connection& c) {
            return views::special_views(c, {views::kMailboxView, 0, 1}, false, std::nullopt, std::nullopt);
        });
        benchmark::DoNotOptimize(must(std::move(m)).rows.size());
    }
}
BENCHMARK(BM_MessageForm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConversationForm(benchmark::State& state) {
    BigStore& s = big();
    for (auto _ : state) {
        auto m = read::with_reader(*s.store, [](Connection& c) {
            return views::special_views(c, {views::kMailboxView, 0, 1}, true, std::nullopt, std::nullopt);
        });
        benchmark::DoNotOptimize(must(std::move(m)).rows.size());
    }
}
BENCHMARK(BM_ConversationForm)->Unit(benchmark::kMillisecond)->Iterations(5);

// A slice of 100 rows of the members at a random position, then their
// summary rows in one read transaction.
void BM_Window100(benchmark::State& state) {
    BigStore& s = big();
    auto members = must(read::with_reader(*s.store, [](Connection& c) {
        return views::special_views(c, {views::kMailboxView, 0, 1}, false, std::nullopt, std::nullopt);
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
        auto page = read::export_page(*s.store, 1, cursor, 100);
        benchmark::DoNotOptimize(must(std::move(page)).size());
    }
}
BENCHMARK(BM_ExportPage100)->Unit(benchmark::kMicrosecond)->Repetitions(200)->Iterations(1)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace fm::store

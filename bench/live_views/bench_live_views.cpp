// Live views over a store of 1,000,000 messages in one mailbox (conversations
// of five messages for 30 % of the threads): the refresh after a commit with
// 20 open views, a commit of 10,000 flag changes, the flag snapshot's build
// and patching, id-set membership changes, and the totals of a grouped
// window of 100 conversations.
//
// The views' members are computed once here and handed to the registry, so
// the figures are those of the refresh, not of the member computation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "store/flag_snapshot.h"
#include "store/ops/membership.h"
#include "store/store.h"
#include "store/tests/view_oracle.h"
#include "store/views/registry.h"
#include "store/views/threads.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMessages = 1'000'000;
constexpr std::int64_t kMailbox = 1;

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

// Blocks of seven messages: five form one conversation, two stand alone.
struct BigStore {
    fm::testing::TempDir dir;
    std::optional<Store> store;
    std::vector<views::ViewRow> message_rows;
    std::vector<views::ViewRow> thread_rows;

    BigStore() {
        store.emplace(must(Store::open(dir.path() / "store", nullptr)));
        const std::string n = std::to_string(kMessages);
        exec(*store, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (1, 0, 'a', 'a@x.org', 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES (1, 1, 'INBOX', '/', 'inbox');
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < )sql" + n + R"sql()
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc)
SELECT i, 1,
       ((i - 1) / 7) * 3 + CASE WHEN (i - 1) % 7 < 5 THEN 1 WHEN (i - 1) % 7 = 5 THEN 2 ELSE 3 END,
       i, CASE WHEN i % 3 = 0 THEN 0 ELSE 1 END,
       'User ' || (i % 50), 'u' || (i % 50) || '@x.org', 'u' || (i % 50) || '@x.org'
FROM c;
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) SELECT 1, id, date, 0 FROM message;
INSERT INTO thread (id, account_id, last_date, message_count)
  SELECT thread_id, 1, MAX(date), COUNT(*) FROM message GROUP BY thread_id;
INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, unread_count)
  SELECT thread_id, 1, MAX(date), COUNT(*), SUM(flags & 1 = 0) FROM message GROUP BY thread_id;
UPDATE mailbox SET total_count = (SELECT COUNT(*) FROM message),
                   unread_count = (SELECT COUNT(*) FROM message WHERE flags & 1 = 0);
)sql");
        message_rows.reserve(kMessages);
        for (std::int64_t i = 1; i <= kMessages; ++i) message_rows.emplace_back(i, i);
        auto reader = must(read::acquire_reader(*store));
        thread_rows = must(testing::pairs(reader.conn(), "SELECT MAX(date), thread_id FROM message GROUP BY thread_id"));
        views::sort_view_rows(thread_rows);
    }

    views::ViewSources sources() const {
        views::ViewSources s = testing::oracle_sources();
        s.special_views = [this](Connection&, const views::ViewKey&, bool grouped,
                                 const std::unordered_map<std::int64_t, std::int64_t>*,
                                 std::optional<std::int64_t>) -> Expected<views::ComputedView> {
            views::ComputedView v;
            v.rows = grouped ? thread_rows : message_rows;
            v.mailboxes = {kMailbox};
            return v;
        };
        return s;
    }
};

BigStore& big() {
    static BigStore b;
    return b;
}

// Toggles the read flag of `ids` in one job, as the flag writer does.
Expected<std::monostate> toggle_read(const Store& store, std::vector<std::int64_t> ids) {
    return wait_reply_blocking(submit_job<std::monostate>(
        store, Durability::normal(), false,
        [ids = std::move(ids)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            for (std::int64_t id : ids) {
                auto m = load_message_meta(ctx.conn, id);
                if (!m || !*m) return fail(ErrorCode::Internal, "no message");
                MessageMeta meta = **m;
                meta.flags ^= 1u;
                const std::int64_t delta = (meta.flags & 1) == 0 ? 1 : -1;
                auto upd = ctx.conn.cached("UPDATE message SET flags = ?2 WHERE id = ?1");
                if (!upd) return fail(upd.error());
                (*upd)->bind(1, id).bind(2, static_cast<std::int64_t>(meta.flags));
                if (auto r = (*upd)->run(); !r) return fail(r.error());
                auto tm = ctx.conn.cached(
                    "UPDATE thread_mailbox SET unread_count = unread_count + ?3 WHERE thread_id = ?1 AND mailbox_id = ?2");
                if (!tm) return fail(tm.error());
                (*tm)->bind(1, meta.thread_id).bind(2, kMailbox).bind(3, delta);
                if (auto r = (*tm)->run(); !r) return fail(r.error());
                add_count_delta(ctx, kMailbox, 0, delta);
                note_message_change(ctx, 0, meta.flags, id);
                if (auto r = ops::note_message_changed(ctx, meta); !r) return fail(r.error());
            }
            if (auto r = apply_count_deltas(ctx); !r) return fail(r.error());
            return JobStep<std::monostate>::done({});
        }));
}

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Waits until `count` view-row events have arrived.
void await_rows(MailEventReceiver& rx, int count) {
    while (count > 0) {
        auto got = rx.receive();
        if (!got) throw std::runtime_error("mail events lost");
        if (std::holds_alternative<ViewRowsChangedEvent>(*got)) --count;
    }
}

// One message's read flag toggled with `views` grouped and ungrouped views
// open (half each): submit to the last view's diffs received.
void BM_CommitWithOpenViews(benchmark::State& state) {
    BigStore& b = big();
    const int count = static_cast<int>(state.range(0));
    auto registry = views::install_registry(*b.store, b.sources());
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(must(registry->open_view({views::kMailboxView, 0, kMailbox}, i % 2 == 1, false)).id);
    auto rx = b.store->subscribe_mail_events();
    std::mt19937_64 rng(1);
    std::vector<double> ms;
    for (auto _ : state) {
        const std::int64_t id = static_cast<std::int64_t>(rng() % kMessages) + 1;
        const auto t0 = Clock::now();
        (void)must(toggle_read(*b.store, {id}));
        await_rows(rx, count);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report(state, std::move(ms));
    for (std::uint64_t id : ids) registry->remove_view(id);
}
BENCHMARK(BM_CommitWithOpenViews)->Arg(0)->Arg(20)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 read flags toggled in one commit with one mailbox view open.
void BM_TenThousandFlagChanges(benchmark::State& state) {
    BigStore& b = big();
    const bool with_view = state.range(0) != 0;
    auto registry = views::install_registry(*b.store, b.sources());
    std::optional<std::uint64_t> view;
    if (with_view) view = must(registry->open_view({views::kMailboxView, 0, kMailbox}, false, false)).id;
    auto rx = b.store->subscribe_mail_events();
    std::mt19937_64 rng(2);
    std::vector<double> ms;
    for (auto _ : state) {
        std::vector<std::int64_t> batch;
        const std::int64_t start = static_cast<std::int64_t>(rng() % (kMessages - 20'000)) + 1;
        for (std::int64_t i = 0; i < 10'000; ++i) batch.push_back(start + 2 * i);
        const auto t0 = Clock::now();
        (void)must(toggle_read(*b.store, std::move(batch)));
        if (with_view) await_rows(rx, 1);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report(state, std::move(ms));
    if (view) registry->remove_view(*view);
}
BENCHMARK(BM_TenThousandFlagChanges)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refresh alone, as the writer runs it after the commit: the events of
// `touched` flag changes handed to the registry with `views` views open.
void BM_RefreshOnly(benchmark::State& state) {
    BigStore& b = big();
    const int count = static_cast<int>(state.range(0));
    const int touched = static_cast<int>(state.range(1));
    const bool grouped_too = state.range(2) != 0;
    views::LiveViewRegistry registry(b.store->reader_pool(), b.store->signals_shared(), b.sources());
    for (int i = 0; i < count; ++i)
        (void)must(registry.open_view({views::kMailboxView, 0, kMailbox}, grouped_too && i % 2 == 1, false));
    MailEventSender channel = broadcast<MailChannelEvent>(kMailEventCapacity).first;
    auto rx = channel.subscribe();
    std::mt19937_64 rng(5);
    std::vector<double> ms;
    for (auto _ : state) {
        std::vector<MailEvent> events;
        const std::int64_t start = static_cast<std::int64_t>(rng() % (kMessages - 2 * touched)) + 1;
        for (std::int64_t i = 0; i < touched; ++i) {
            const std::int64_t id = start + 2 * i;
            const std::int64_t block = (id - 1) / 7, pos = (id - 1) % 7;
            const std::int64_t thread = block * 3 + (pos < 5 ? 1 : pos == 5 ? 2 : 3);
            events.push_back(MailEvent::row_touched(id, id));
            events.push_back(MailEvent::thread_touched(kMailbox, thread));
        }
        const auto t0 = Clock::now();
        registry.announce_view_changes(events, channel);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        while (rx.try_receive()) {
        }
    }
    report(state, std::move(ms));
}
BENCHMARK(BM_RefreshOnly)
    ->Args({20, 1, 1})
    ->Args({20, 1, 0})
    ->Args({1, 10'000, 0})
    ->Args({2, 10'000, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FlagSnapshotBuild(benchmark::State& state) {
    BigStore& b = big();
    for (auto _ : state) {
        auto reader = must(read::acquire_reader(*b.store));
        auto snap = must(all_message_flags(reader.conn()));
        benchmark::DoNotOptimize(snap.all->cardinality());
    }
}
BENCHMARK(BM_FlagSnapshotBuild)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlagSnapshotPatch(benchmark::State& state) {
    BigStore& b = big();
    FlagSnapshotCell cell;
    auto reader = must(read::acquire_reader(*b.store));
    (void)must(cell.get([&] { return all_message_flags(reader.conn()); }));
    std::vector<FlagUpdate> updates;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 1'000'000; ++i)
        updates.push_back({0, static_cast<std::uint32_t>(rng() % 8), static_cast<std::int64_t>(rng() % kMessages) + 1});
    for (auto _ : state) cell.apply(updates);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(updates.size()));
}
BENCHMARK(BM_FlagSnapshotPatch)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

IdSet million() {
    std::vector<std::int64_t> ids(kMessages);
    for (std::int64_t i = 0; i < kMessages; ++i) ids[i] = i * 3 + 1;
    return id_set_from_ids(std::move(ids));
}

void BM_SetIdMembershipUnchanged(benchmark::State& state) {
    SharedIdSet set = std::make_shared<IdSet>(million());
    SharedIdSet reader = set;  // shared: a change would copy
    std::int64_t id = 1;
    for (auto _ : state) {
        set_id_membership(set, id, true);
        id = (id + 3 * 7919) % (kMessages * 3);
        id -= id % 3;
        id += 1;
    }
    benchmark::DoNotOptimize(reader);
}
BENCHMARK(BM_SetIdMembershipUnchanged)->Unit(benchmark::kNanosecond);

void BM_SetIdMembershipCopiesShared(benchmark::State& state) {
    const SharedIdSet base = std::make_shared<IdSet>(million());
    for (auto _ : state) {
        SharedIdSet set = base;  // shared with `base`
        set_id_membership(set, 2, true);
        benchmark::DoNotOptimize(set.get());
    }
}
BENCHMARK(BM_SetIdMembershipCopiesShared)->Unit(benchmark::kMillisecond);

// The totals of 100 conversations at a random place of the grouped list.
void BM_GroupedWindowThreadTotals(benchmark::State& state) {
    BigStore& b = big();
    std::mt19937_64 rng(4);
    std::vector<double> ms;
    const threads::ThreadScope scope = threads::InMailboxes{{kMailbox}};
    for (auto _ : state) {
        const std::size_t n = b.thread_rows.size();
        const std::size_t start = rng() % (n - 100);
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < 100; ++i) ids.push_back(b.thread_rows[n - 1 - start - i].second);
        const auto t0 = Clock::now();
        auto reader = must(read::acquire_reader(*b.store));
        auto sums = must(threads::thread_summaries(reader.conn(), scope, ids, false));
        benchmark::DoNotOptimize(sums.data());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report(state, std::move(ms));
}
BENCHMARK(BM_GroupedWindowThreadTotals)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fm::store

BENCHMARK_MAIN();

// Message actions as the core runs them, one writer job each, timed from
// submission to reply: marking 10,000 messages of one folder read (flag
// words, counters, one Flags action with its links and flag rows, the undo
// record), moving 10,000 messages between two folders of a folder-model
// account, and 1,000 single-message Archive jobs on an idle writer (p50).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/actions/message_actions.h"
#include "store/ops/insert_message.h"
#include "store/ops/membership.h"
#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::JobStep;
using fm::store::LocalAction;
using fm::store::LocalActionKind;
using fm::store::WriteCtx;
using Unit = std::monostate;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kInbox = 1, kArchive = 2, kFolder = 3;

struct Seeded {
    std::filesystem::path dir;
    std::optional<fm::store::Store> store;
    std::vector<std::int64_t> ids;
    ~Seeded() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

template <typename T, typename F>
fm::Expected<T> run(fm::store::Store& store, F body) {
    return fm::store::wait_reply_blocking(fm::store::submit_job<T>(
        store, Durability::normal(), false,
        [body = std::move(body)](WriteCtx& ctx, std::uint64_t) mutable -> fm::Expected<JobStep<T>> {
            auto r = body(ctx);
            if (!r) return std::unexpected(r.error());
            if (auto c = fm::store::apply_count_deltas(ctx); !c) return std::unexpected(c.error());
            return JobStep<T>::done(std::move(*r));
        }));
}

// A folder-model account with an inbox, an archive and a folder, and
// `count` unread messages in the inbox.
bool seed(benchmark::State& state, Seeded& s, int count) {
    s.dir = std::filesystem::temp_directory_path() /
            ("fm-bench-actions-" + std::to_string(std::random_device{}()));
    auto opened = fm::store::Store::open(s.dir, nullptr);
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return false;
    }
    s.store.emplace(std::move(*opened));
    auto ids = run<std::vector<std::int64_t>>(*s.store, [count](WriteCtx& ctx) -> fm::Expected<std::vector<std::int64_t>> {
        if (auto e = ctx.conn.exec(
                "INSERT INTO account (id, kind, display_name, address, created_at) VALUES "
                "(1, 0, 'Me', 'me@example.com', 0); INSERT INTO mailbox (id, account_id, path, "
                "delimiter, role) VALUES (1, 1, 'INBOX', '/', 'inbox'), (2, 1, 'Archive', '/', "
                "'archive'), (3, 1, 'Projects', '/', NULL)");
            !e)
            return std::unexpected(e.error());
        auto caches = fm::store::load_writer_caches(ctx.conn);
        if (!caches) return std::unexpected(caches.error());
        ctx.caches = std::move(*caches);
        std::vector<std::int64_t> out;
        for (int i = 0; i < count; ++i) {
            fm::store::FetchedHeader h;
            h.uid = static_cast<std::uint32_t>(i + 1);
            h.message_id = "<a" + std::to_string(i) + "@bench.example>";
            h.subject = "Report " + std::to_string(i % 500);
            h.date = 1'700'000'000 + i * 60;
            h.from = fm::store::MessageAddress{"Sender", "s" + std::to_string(i % 97) + "@corp.example"};
            auto m = fm::store::ops::insert_message(ctx, 1, h);
            if (!m) return std::unexpected(m.error());
            if (auto r = fm::store::ops::upsert_membership(ctx, *m, kInbox, h.uid, std::nullopt, 0, false); !r)
                return std::unexpected(r.error());
            out.push_back(m->id);
        }
        return out;
    });
    if (!ids) {
        state.SkipWithError(ids.error().message().c_str());
        return false;
    }
    s.ids = std::move(*ids);
    return true;
}

double act(benchmark::State& state, fm::store::Store& store, LocalAction action) {
    const auto start = Clock::now();
    double inside = 0;
    auto r = run<std::pair<std::int64_t, std::uint32_t>>(store, [a = std::move(action), &inside](WriteCtx& ctx) {
        const auto begin = Clock::now();
        auto done = fm::store::with_undo_group(ctx, a);
        inside = std::chrono::duration<double>(Clock::now() - begin).count();
        return done;
    });
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!r) state.SkipWithError(r.error().message().c_str());
    state.counters["in_job_ms"] = inside * 1000;
    return took.count();
}

void BM_MarkRead10k(benchmark::State& state) {
    Seeded s;
    if (!seed(state, s, 10'000)) return;
    bool read = false;
    for (auto _ : state) {
        read = !read;
        // Alternately set and clear the seen bit, so every run changes all.
        state.SetIterationTime(act(state, *s.store, {kInbox, s.ids, LocalActionKind::SetFlags,
                                                     read ? 1u : 0u, read ? 0 : 1}));
    }
}
BENCHMARK(BM_MarkRead10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_Move10k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Seeded s;
        if (!seed(state, s, 10'000)) return;
        state.ResumeTiming();
        state.SetIterationTime(act(state, *s.store, {kInbox, s.ids, LocalActionKind::Move, 0, kFolder}));
        state.PauseTiming();
        s.store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Move10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ArchiveOneByOne(benchmark::State& state) {
    Seeded s;
    if (!seed(state, s, 1'000)) return;
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (const std::int64_t id : s.ids) {
            times.push_back(act(state, *s.store, {std::nullopt, {id}, LocalActionKind::Archive, 0, 0}));
        }
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[times.size() / 2]);
        state.counters["p50_ms"] = times[times.size() / 2] * 1000;
        state.counters["p90_ms"] = times[times.size() * 9 / 10] * 1000;
    }
}
BENCHMARK(BM_ArchiveOneByOne)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

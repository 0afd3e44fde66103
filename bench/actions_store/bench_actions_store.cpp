// The action jobs as the core submits them, timed from submission to reply
// (full durability, as the user's changes are committed): a move of 10,000
// messages as one undoable action, its exact undo, and emptying a Trash of
// 50,000 messages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/actions/action_jobs.h"
#include "store/actions/undo.h"
#include "store/ops/insert_message.h"
#include "store/ops/membership.h"
#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::JobStep;
using fm::store::LocalAction;
using fm::store::LocalActionKind;
using fm::store::WriteCtx;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kInbox = 1, kTrash = 2, kFolder = 3;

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

// One account with an inbox, a trash and a folder; `count` messages in
// `mailbox`.
bool seed(benchmark::State& state, Seeded& s, int count, std::int64_t mailbox) {
    s.dir = std::filesystem::temp_directory_path() /
            ("fm-bench-action-jobs-" + std::to_string(std::random_device{}()));
    auto opened = fm::store::Store::open(s.dir, nullptr);
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return false;
    }
    s.store.emplace(std::move(*opened));
    auto ids = fm::store::wait_reply_blocking(fm::store::submit_job<std::vector<std::int64_t>>(
        *s.store, Durability::normal(), false,
        [count, mailbox](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<std::vector<std::int64_t>>> {
            if (auto e = ctx.conn.exec(
                    "INSERT INTO account (id, kind, display_name, address, created_at) VALUES "
                    "(1, 0, 'Me', 'me@example.com', 0); INSERT INTO mailbox (id, account_id, path, "
                    "delimiter, role) VALUES (1, 1, 'INBOX', '/', 'inbox'), (2, 1, 'Trash', '/', "
                    "'trash'), (3, 1, 'Projects', '/', NULL)");
                !e)
                return std::unexpected(e.error());
            auto caches = fm::store::load_writer_caches(ctx.conn);
            if (!caches) return std::unexpected(caches.error());
            ctx.caches = std::move(*caches);
            std::vector<std::int64_t> out;
            out.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                fm::store::FetchedHeader h;
                h.uid = static_cast<std::uint32_t>(i + 1);
                h.message_id = "<t" + std::to_string(i) + "@bench.example>";
                h.subject = "Report " + std::to_string(i % 500);
                h.date = 1'700'000'000 + i * 60;
                h.size = 1000 + static_cast<std::uint32_t>(i);
                h.from = fm::store::MessageAddress{"Sender", "s" + std::to_string(i % 97) + "@corp.example"};
                auto m = fm::store::ops::insert_message(ctx, 1, h);
                if (!m) return std::unexpected(m.error());
                if (auto r = fm::store::ops::upsert_membership(ctx, *m, mailbox, h.uid, std::nullopt, 0, false); !r)
                    return std::unexpected(r.error());
                out.push_back(m->id);
            }
            if (auto c = fm::store::apply_count_deltas(ctx); !c) return std::unexpected(c.error());
            return JobStep<std::vector<std::int64_t>>::done(std::move(out));
        }));
    if (!ids) {
        state.SkipWithError(ids.error().message().c_str());
        return false;
    }
    s.ids = std::move(*ids);
    return true;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Move10kThenUndo(benchmark::State& state) {
    const bool undo = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        Seeded s;
        if (!seed(state, s, 10'000, kInbox)) return;
        state.ResumeTiming();
        auto start = Clock::now();
        auto moved = fm::store::wait_reply_blocking(fm::store::submit_undoable_action(
            *s.store, LocalAction{kInbox, s.ids, LocalActionKind::Move, 0, kFolder}, fm::store::AgentGuard{}));
        double took = seconds_since(start);
        if (!moved) {
            state.SkipWithError(moved.error().message().c_str());
            return;
        }
        if (undo) {
            start = Clock::now();
            auto back = fm::store::wait_reply_blocking(fm::store::actions::undo_group(*s.store, moved->group));
            took = seconds_since(start);
            if (!back || *back != fm::store::actions::kUndoneExactly) {
                state.SkipWithError("undo was not exact");
                return;
            }
        }
        state.SetIterationTime(took);
        state.PauseTiming();
        s.store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Move10kThenUndo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_EmptyTrash50k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Seeded s;
        if (!seed(state, s, 50'000, kTrash)) return;
        std::vector<fm::store::EmptyPreviewEntry> shown;
        shown.reserve(s.ids.size());
        for (std::size_t i = 0; i < s.ids.size(); ++i) {
            shown.push_back({s.ids[i], kTrash, static_cast<std::uint32_t>(i + 1),
                             1'700'000'000 + static_cast<std::int64_t>(i) * 60, 1000 + static_cast<std::int64_t>(i)});
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        auto emptied = fm::store::wait_reply_blocking(fm::store::submit_empty_view(
            *s.store, fm::store::views::ViewKey{fm::store::views::kMailboxView, 0, kTrash}, std::move(shown)));
        state.SetIterationTime(seconds_since(start));
        if (!emptied || emptied->second != 50'000) {
            state.SkipWithError(emptied ? "not every message was deleted" : emptied.error().message().c_str());
            return;
        }
        state.PauseTiming();
        s.store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmptyTrash50k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

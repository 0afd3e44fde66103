// Folder commands and taking back queued operations inside a writer job:
// renaming a subtree of 1,000 server folders that 50 rules and 20 role
// overrides point into; withdrawing an undo group whose Move covers 10,000
// messages (revert of its operation, removal, undo of its local effects);
// dropping an account's 1,000 queued Flags operations over 50,000
// messages. The time is that of the operation inside the job (manual time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/actions/revert.h"
#include "store/folders/commands.h"
#include "store/ops/insert_message.h"
#include "store/rule_json.h"
#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::JobStep;
using fm::store::WriteCtx;
namespace wire_op = fm::store::wire_op;

struct BenchStore {
    std::filesystem::path dir;
    std::optional<fm::store::Store> store;
    explicit BenchStore(benchmark::State& state) {
        dir = std::filesystem::temp_directory_path() /
              ("fm-bench-folders-" + std::to_string(std::random_device{}()));
        auto opened = fm::store::Store::open(dir, nullptr);
        if (!opened) {
            state.SkipWithError(opened.error().message().c_str());
            return;
        }
        store.emplace(std::move(*opened));
    }
    ~BenchStore() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs `body` in one job (caches loaded first) and answers its seconds.
    template <typename F>
    double timed(benchmark::State& state, F body) {
        auto r = fm::store::wait_reply_blocking(fm::store::submit_job<double>(
            *store, Durability::normal(), false,
            [&body](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<double>> {
                auto caches = fm::store::load_writer_caches(ctx.conn);
                if (!caches) return std::unexpected(caches.error());
                ctx.caches = std::move(*caches);
                const auto start = std::chrono::steady_clock::now();
                if (auto done = body(ctx); !done) return std::unexpected(done.error());
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                if (auto f = fm::store::apply_count_deltas(ctx); !f) return std::unexpected(f.error());
                return JobStep<double>::done(took.count());
            }));
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return 0;
        }
        return *r;
    }
    bool sql(benchmark::State& state, const std::string& text) {
        timed(state, [&](WriteCtx& ctx) { return ctx.conn.exec(text); });
        return !state.error_occurred();
    }
    // `count` messages of account 1 in mailbox `box`, each with a UID.
    bool messages(benchmark::State& state, int count, std::int64_t box) {
        timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            for (int i = 0; i < count; ++i) {
                fm::store::FetchedHeader h;
                h.message_id = "<b" + std::to_string(i) + "@bench.test>";
                h.subject = "Subject " + std::to_string(i % 500);
                h.date = 1'700'000'000 + i;
                auto meta = fm::store::ops::insert_message(ctx, 1, h);
                if (!meta) return std::unexpected(meta.error());
                if (auto r = fm::store::ops::upsert_membership(ctx, *meta, box,
                                                               static_cast<std::uint32_t>(i + 1),
                                                               std::nullopt, 0, false);
                    !r)
                    return r;
            }
            return {};
        });
        return !state.error_occurred();
    }
};

constexpr const char* kAccount =
    "INSERT INTO account (id, kind, display_name, address, created_at) VALUES "
    "(1, 0, 'Bench', 'b@bench.test', 0);"
    "INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES "
    "(1, 1, 'INBOX', '/', 'inbox'), (2, 1, 'Archive', '/', 'archive');";

void BM_RenameSubtree(benchmark::State& state) {
    BenchStore b(state);
    if (!b.store || !b.sql(state, kAccount)) return;
    std::string sql = "INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (10, 1, 'Top', '/')";
    for (int i = 0; i < 999; ++i)
        sql += ", (" + std::to_string(11 + i) + ", 1, 'Top/" + std::to_string(i / 10) + "/" +
               std::to_string(i) + "', '/')";
    for (int i = 0; i < 50; ++i) {
        fm::store::RuleAction a;
        a.mailbox = 11 + i;
        a.target = fm::store::RuleTarget{1, "Top/" + std::to_string(i / 10) + "/" + std::to_string(i)};
        std::vector<fm::store::RuleAction> list{a};
        sql += i == 0 ? "; INSERT INTO rule (name, created_at, actions_json) VALUES " : ", ";
        sql += "('r', 0, '" + fm::store::rules::encode_actions(list) + "')";
    }
    for (int i = 0; i < 20; ++i) {
        sql += i == 0 ? "; INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES " : ", ";
        sql += "(1, 'x" + std::to_string(i) + "', " + std::to_string(11 + i * 7) + ", 'Top/" +
               std::to_string(i * 7 / 10) + "/" + std::to_string(i * 7) + "')";
    }
    if (!b.sql(state, sql)) return;
    int n = 0;
    for (auto _ : state) {
        const std::string from = n == 0 ? "Top" : "Top" + std::to_string(n);
        const std::string to = "Top" + std::to_string(n + 1);
        ++n;
        double took = 0;
        b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            auto box = fm::store::folders::require_mailbox(ctx.conn, 10);
            if (!box) return std::unexpected(box.error());
            const auto start = std::chrono::steady_clock::now();
            if (auto r = fm::store::folders::rename_subtree(ctx, *box, to); !r) return r;
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (auto r = fm::store::folders::settle_rename(ctx, 10, to); !r) return r;
            return ctx.conn.exec("DELETE FROM pending_op");
        });
        state.SetIterationTime(took);
    }
}
BENCHMARK(BM_RenameSubtree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Withdraws the group: its queued operations reverted and removed, then its
// local effects undone last first.
fm::Expected<void> withdraw(WriteCtx& ctx, std::int64_t group) {
    std::vector<std::int64_t> ids;
    {
        auto st = ctx.conn.cached("SELECT id FROM pending_op WHERE group_id = ?1 ORDER BY id DESC");
        if (!st) return std::unexpected(st.error());
        (*st)->bind(1, group);
        while (true) {
            auto row = (*st)->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            ids.push_back((*st)->int64(0));
        }
    }
    for (std::int64_t id : ids) {
        auto row = fm::store::actions::load_pending_op(ctx.conn, id);
        if (!row) return std::unexpected(row.error());
        if (!*row) continue;
        auto op = fm::store::actions::decode_op_payload((*row)->payload_json);
        if (!op) return std::unexpected(op.error());
        if (auto r = fm::store::revert_dropped_op(ctx, *op); !r) return r;
        if (auto r = fm::store::actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, id); !r)
            return r;
    }
    auto record = fm::store::load_undo_record(ctx.conn, group);
    if (!record) return std::unexpected(record.error());
    if (*record) {
        for (auto e = (*record)->local.rbegin(); e != (*record)->local.rend(); ++e)
            if (auto r = fm::store::undo_local_effect(ctx, *e); !r) return r;
    }
    return ctx.conn.exec("DELETE FROM undo_log WHERE group_id = " + std::to_string(group));
}

void BM_WithdrawMoveGroup(benchmark::State& state) {
    BenchStore b(state);
    if (!b.store || !b.sql(state, kAccount) || !b.messages(state, 10'000, 1)) return;
    fm::store::LocalAction move;
    move.kind = fm::store::LocalActionKind::Move;
    move.source = 1;
    move.param = 2;
    for (std::int64_t i = 1; i <= 10'000; ++i) move.messages.push_back(i);
    for (auto _ : state) {
        std::int64_t group = 0;
        b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            auto r = fm::store::with_undo_group(ctx, move);
            if (!r) return std::unexpected(r.error());
            group = r->first;
            return {};
        });
        state.SetIterationTime(b.timed(state, [&](WriteCtx& ctx) { return withdraw(ctx, group); }));
    }
}
BENCHMARK(BM_WithdrawMoveGroup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_DropAccountOps(benchmark::State& state) {
    BenchStore b(state);
    if (!b.store || !b.sql(state, kAccount) || !b.messages(state, 50'000, 1)) return;
    for (auto _ : state) {
        // The flag each queued action set locally is on every message.
        b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            if (auto r = ctx.conn.exec("UPDATE message SET flags = flags | 4"); !r) return r;
            for (int op = 0; op < 1'000; ++op) {
                wire_op::Flags flags{1, {}, 4, 0};
                for (int i = 0; i < 50; ++i) flags.messages.push_back(1 + op * 50 + i);
                auto id = fm::store::actions::create_pending_op(ctx, std::nullopt, 1, flags, 0,
                                                                std::nullopt);
                if (!id) return std::unexpected(id.error());
            }
            return {};
        });
        state.SetIterationTime(b.timed(state, [](WriteCtx& ctx) {
            return fm::store::actions::drop_account_ops(ctx, 1);
        }));
    }
}
BENCHMARK(BM_DropAccountOps)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

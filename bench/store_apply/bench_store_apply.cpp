// Storing new messages as the sync engine will: 100,000 headers (60 % in
// reply chains, 10 % with Gmail ids, five addresses each) through
// insert_message and their first membership, in writer jobs of 500.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/ops/insert_message.h"
#include "store/ops/membership.h"
#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::FetchedHeader;
using fm::store::JobStep;
using fm::store::WriteCtx;
using Unit = std::monostate;

constexpr int kMessages = 100'000;
constexpr int kBatch = 500;

std::vector<FetchedHeader> make_headers() {
    std::mt19937_64 rng(42);
    std::vector<FetchedHeader> out;
    out.reserve(kMessages);
    std::vector<int> latest;              // per conversation, its newest message
    std::vector<std::vector<int>> chain;  // per conversation, its messages
    for (int i = 0; i < kMessages; ++i) {
        FetchedHeader h;
        h.uid = static_cast<std::uint32_t>(i + 1);
        h.message_id = "<m" + std::to_string(i) + ".abcdef@mail.example.com>";
        h.date = 1'700'000'000 + i * 60;
        h.received = h.date + 5;
        h.subject = "Quarterly planning for project " + std::to_string(i % 997);
        // Replies answer the latest message of one of the 300 most recent
        // conversations, so conversations stay apart as real ones do.
        const auto kind = rng() % 100;
        if (kind < 60 && !latest.empty()) {
            const std::size_t open = std::min<std::size_t>(latest.size(), 300);
            const std::size_t c = latest.size() - 1 - rng() % open;
            const int parent = latest[c];
            h.subject = "Re: Quarterly planning for project " + std::to_string(c % 997);
            h.in_reply_to = "<m" + std::to_string(parent) + ".abcdef@mail.example.com>";
            for (const int r : chain[c]) h.references.push_back("<m" + std::to_string(r) + ".abcdef@mail.example.com>");
            chain[c].push_back(i);
            latest[c] = i;
        } else if (kind < 70) {
            h.gm_msgid = 1'000'000 + static_cast<std::uint64_t>(i);
            h.gm_thrid = 5'000'000 + rng() % 20'000;
        } else {
            h.subject = "Quarterly planning for project " + std::to_string(latest.size() % 997);
            latest.push_back(i);
            chain.push_back({i});
        }
        h.from = fm::store::MessageAddress{"Sender " + std::to_string(i % 311),
                                           "sender" + std::to_string(i % 311) + "@corp" +
                                               std::to_string(i % 41) + ".example"};
        h.sender_vouched = i % 2 == 0;
        for (int a = 0; a < 3; ++a)
            h.to.push_back({"", "to" + std::to_string((i + a) % 500) + "@example.org"});
        h.cc.push_back({"Cc", "cc" + std::to_string(i % 77) + "@example.net"});
        h.snippet = "Hello team, here are the notes from today's meeting about the roadmap "
                    "and the budget for the next quarter.";
        h.flags = rng() % 3 == 0 ? 0u : 1u;
        h.size = 20'000;
        out.push_back(std::move(h));
    }
    return out;
}

void BM_InsertMessages(benchmark::State& state) {
    const auto headers = make_headers();
    for (auto _ : state) {
        state.PauseTiming();
        const auto dir = std::filesystem::temp_directory_path() /
                         ("fm-bench-apply-" + std::to_string(std::random_device{}()));
        auto opened = fm::store::Store::open(dir, nullptr);
        if (!opened) {
            state.SkipWithError(opened.error().message().c_str());
            return;
        }
        fm::store::Store store = std::move(*opened);
        auto seeded = fm::store::wait_reply_blocking(fm::store::submit_job<Unit>(
            store, Durability::normal(), false,
            [](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
                if (auto e = ctx.conn.exec(
                        "INSERT INTO account (id, kind, display_name, address, created_at) "
                        "VALUES (1, 0, 'Me', 'me@example.com', 0); INSERT INTO mailbox (id, "
                        "account_id, path, delimiter, role) VALUES (1, 1, 'INBOX', '/', 'inbox')");
                    !e)
                    return std::unexpected(e.error());
                auto caches = fm::store::load_writer_caches(ctx.conn);
                if (!caches) return std::unexpected(caches.error());
                ctx.caches = std::move(*caches);
                return JobStep<Unit>::done({});
            }));
        if (!seeded) {
            state.SkipWithError(seeded.error().message().c_str());
            return;
        }
        state.ResumeTiming();
        std::vector<fm::store::ReplyReceiver<Unit>> replies;
        for (int start = 0; start < kMessages; start += kBatch) {
            replies.push_back(fm::store::submit_job<Unit>(
                store, Durability::normal(), false,
                [&headers, start](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
                    for (int i = start; i < start + kBatch; ++i) {
                        auto m = fm::store::ops::insert_message(ctx, 1, headers[i]);
                        if (!m) return std::unexpected(m.error());
                        if (auto r = fm::store::ops::upsert_membership(
                                ctx, *m, 1, headers[i].uid, std::nullopt, 0, false);
                            !r)
                            return std::unexpected(r.error());
                    }
                    if (auto r = fm::store::apply_count_deltas(ctx); !r)
                        return std::unexpected(r.error());
                    return JobStep<Unit>::done({});
                }));
        }
        for (auto& r : replies) {
            auto done = fm::store::wait_reply_blocking(std::move(r));
            if (!done) {
                state.SkipWithError(done.error().message().c_str());
                return;
            }
        }
        state.PauseTiming();
        {
            fm::store::Store closing = std::move(store);
        }
        // FM_BENCH_KEEP leaves the store behind for a look at its query plans.
        if (std::getenv("FM_BENCH_KEEP") == nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_InsertMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

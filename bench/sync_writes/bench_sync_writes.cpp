// The sync engine's store writes at the sizes a large account brings:
// 100,000 flag changes by UID (10 % with label changes) in one sliced job;
// 100,000 vanished UIDs; a folder listing of 1,000 folders (first and
// repeated); and the answer time of one-row jobs submitted while a sliced
// job of 100,000 items runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/folder_list.h"
#include "store/ops/fetched_batch.h"
#include "store/store.h"
#include "store/uid_changes.h"

namespace {

using fm::store::Durability;
using fm::store::JobStep;
using fm::store::WriteCtx;
using Unit = std::monostate;

constexpr int kMessages = 100'000;
constexpr int kBatch = 500;
constexpr std::int64_t kAllMail = 20;
constexpr int kLabels = 10;  // label mailboxes 1..10

void check(const fm::Expected<Unit>& r) {
    if (!r) throw std::runtime_error(r.error().message());
}

Unit run_sql(const fm::store::Store& store, std::string sql) {
    check(fm::store::wait_reply_blocking(fm::store::submit_job<Unit>(
        store, Durability::normal(), false,
        [sql = std::move(sql)](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
            if (auto e = ctx.conn.exec(sql); !e) return std::unexpected(e.error());
            auto caches = fm::store::load_writer_caches(ctx.conn);
            if (!caches) return std::unexpected(caches.error());
            ctx.caches = std::move(*caches);
            return JobStep<Unit>::done({});
        })));
    return {};
}

struct Fixture {
    std::filesystem::path dir;
    std::optional<fm::store::Store> store;
    Fixture() {
        dir = std::filesystem::temp_directory_path() /
              ("fm-bench-sync-" + std::to_string(std::random_device{}()));
        auto s = fm::store::Store::open(dir, nullptr);
        if (!s) throw std::runtime_error(s.error().message());
        store.emplace(std::move(*s));
        std::string sql =
            "INSERT INTO account (id, kind, display_name, address, created_at) VALUES (1, 0, 'Me', "
            "'me@example.com', 0); INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES "
            "(20, 1, '[Gmail]/All Mail', '/', 'all');";
        for (int l = 1; l <= kLabels; ++l) {
            sql += "INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES (" + std::to_string(l) +
                   ", 1, '" + (l == 1 ? std::string("INBOX") : "Label " + std::to_string(l)) + "', '/', " +
                   (l == 1 ? "'inbox'" : "NULL") + ");";
        }
        run_sql(*store, sql);
    }
    ~Fixture() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // kMessages messages under UIDs 1..kMessages in the all-mail folder.
    void fill() {
        std::vector<fm::store::ReplyReceiver<fm::store::FetchedBatchResult>> replies;
        for (int start = 0; start < kMessages; start += kBatch) {
            fm::store::FetchedBatch b;
            b.folder_id = kAllMail;
            for (int i = start; i < start + kBatch; ++i) {
                fm::store::FetchedHeader h;
                h.uid = static_cast<std::uint32_t>(i + 1);
                h.message_id = "<s" + std::to_string(i) + "@mail.example.com>";
                h.date = 1'700'000'000 + i * 30;
                h.subject = "Status " + std::to_string(i % 5000);
                h.from = fm::store::MessageAddress{"Sender", "s" + std::to_string(i % 500) + "@corp.example"};
                h.flags = i % 4 == 0 ? 0u : 1u;
                b.messages.push_back(std::move(h));
            }
            replies.push_back(fm::store::ops::store_fetched_batch(*store, std::move(b)));
        }
        for (auto& r : replies) {
            auto done = fm::store::wait_reply_blocking(std::move(r));
            if (!done) throw std::runtime_error(done.error().message());
        }
    }
};

// Round `round` of changes: every message's seen bit flipped against the
// previous round, every tenth message also moved between two label sets.
void make_changes(int round, std::vector<fm::store::UidFlagChange>& flags,
                  std::vector<fm::store::UidLabelChange>& labels) {
    flags.clear();
    labels.clear();
    for (int i = 0; i < kMessages; ++i) {
        const bool seen = ((i % 4 == 0 ? 0 : 1) ^ (round % 2 == 0 ? 1 : 0)) != 0;
        flags.push_back({static_cast<std::uint32_t>(i + 1), seen ? 1u : 0u,
                         static_cast<std::int64_t>(round) * kMessages + i});
        if (i % 10 == 0) {
            const std::int64_t a = 1 + (i + round) % kLabels;
            const std::int64_t b = 1 + (i + round + 3) % kLabels;
            labels.push_back({static_cast<std::uint32_t>(i + 1), {a, b}});
        }
    }
}

void BM_FlagChanges(benchmark::State& state) {
    Fixture f;
    f.fill();
    std::vector<fm::store::UidFlagChange> flags;
    std::vector<fm::store::UidLabelChange> labels;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_changes(round++, flags, labels);
        state.ResumeTiming();
        check(fm::store::wait_reply_blocking(
            fm::store::apply_uid_changes(*f.store, kAllMail, std::move(flags), std::move(labels))));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_FlagChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_VanishedUids(benchmark::State& state) {
    Fixture f;
    f.fill();
    std::vector<std::uint32_t> uids;
    // VANISHED answers come as ascending ranges.
    for (int i = 1; i <= kMessages; ++i) uids.push_back(static_cast<std::uint32_t>(i));
    for (auto _ : state) {
        check(fm::store::wait_reply_blocking(
            fm::store::apply_vanished_uids(*f.store, kAllMail, uids, fm::store::MailboxSyncState{1, 200'000, 9})));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_VanishedUids)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

std::vector<fm::store::ListedFolder> make_listing() {
    std::vector<fm::store::ListedFolder> out;
    const char* roles[] = {"INBOX", "Sent", "Drafts", "Trash", "Junk", "Archive"};
    for (int r = 0; r < 6; ++r) {
        fm::store::ListedFolder f;
        f.path = roles[r];
        f.delimiter = U'/';
        f.role = static_cast<std::uint8_t>(r == 0 ? 0 : r);
        out.push_back(std::move(f));
    }
    for (int i = 0; out.size() < 1000; ++i) {
        fm::store::ListedFolder f;
        f.path = "Projects/" + std::to_string(i / 50) + "/Folder " + std::to_string(i);
        f.delimiter = U'/';
        out.push_back(std::move(f));
    }
    return out;
}

// Arg 0: each listing is an account's first; 1: the same listing again.
void BM_RecordFolderList(benchmark::State& state) {
    Fixture f;
    const bool again = state.range(0) != 0;
    const auto listing = make_listing();
    run_sql(*f.store, "INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES (1, 'archive', NULL, NULL)");
    if (again && !fm::store::wait_reply_blocking(fm::store::record_folder_list(*f.store, 1, listing)))
        throw std::runtime_error("first listing failed");
    std::int64_t account = 100;
    for (auto _ : state) {
        state.PauseTiming();
        if (!again) {
            ++account;
            run_sql(*f.store, "INSERT INTO account (id, kind, display_name, address, created_at) VALUES (" +
                                  std::to_string(account) + ", 0, 'A', 'a" + std::to_string(account) +
                                  "@example.com', 0)");
        }
        auto copy = listing;
        state.ResumeTiming();
        auto ids = fm::store::wait_reply_blocking(fm::store::record_folder_list(*f.store, again ? 1 : account, std::move(copy)));
        if (!ids || ids->size() != 1000) throw std::runtime_error("listing failed");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RecordFolderList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// One-row jobs every 2 ms while 100,000 flag changes run as one sliced job:
// the slowest answer and the median.
void BM_OneRowJobDuringSlicedJob(benchmark::State& state) {
    Fixture f;
    f.fill();
    std::vector<fm::store::UidFlagChange> flags;
    std::vector<fm::store::UidLabelChange> labels;
    std::vector<double> waits;
    int round = 0;
    for (auto _ : state) {
        make_changes(round++, flags, labels);
        labels.clear();
        auto big = fm::store::apply_uid_changes(*f.store, kAllMail, std::move(flags), {});
        std::atomic<bool> done{false};
        std::thread prober([&] {
            while (!done) {
                const auto t0 = std::chrono::steady_clock::now();
                check(fm::store::wait_reply_blocking(fm::store::submit_job<Unit>(
                    *f.store, Durability::normal(), false,
                    [](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
                        if (auto e = ctx.conn.exec("UPDATE mailbox SET uidnext = 7 WHERE id = 2"); !e)
                            return std::unexpected(e.error());
                        return JobStep<Unit>::done({});
                    })));
                if (!done) {
                    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        check(fm::store::wait_reply_blocking(std::move(big)));
        done = true;
        prober.join();
    }
    std::sort(waits.begin(), waits.end());
    state.counters["probes"] = static_cast<double>(waits.size());
    state.counters["max_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["p50_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["p99_ms"] = waits.empty() ? 0 : waits[waits.size() * 99 / 100];
}
BENCHMARK(BM_OneRowJobDuringSlicedJob)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The core's live lists through Core and MessageView, on stores written by
// the large-store fixture:
//  - a window of 100 rows at a random position of a 1,000,000-message INBOX;
//  - a cold start on a 100,000-message store: Core::open, Core::sidebar,
//    Core::open_view of the INBOX and its first window (Core::shutdown is
//    not timed);
//  - a flag change committed by the store writer until an idle observer's
//    on_view_rows_changed (p50 and p99 reported as counters).
//
// The stores are built once into FM_LARGE_STORE_DIR (default: directories in
// the system's temporary directory) and re-opened by later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffi/core.h"
#include "ffi/core_services.h"
#include "store/change_set.h"
#include "store/ops/flags.h"
#include "store/ops/membership.h"
#include "store/store.h"
#include "support/large_store.h"

namespace fm::ffi {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path store_directory(const std::string& name) {
    if (const char* dir = std::getenv("FM_LARGE_STORE_DIR"); dir != nullptr && *dir != '\0')
        return std::filesystem::path(dir) / name;
    return std::filesystem::temp_directory_path() / name;
}

template <typename T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().detail);
    return std::move(*r);
}

template <typename T, typename Call>
Result<T> await_call(Call&& call) {
    std::promise<Result<T>> p;
    auto f = p.get_future();
    call([&p](Result<T> r) { p.set_value(std::move(r)); });
    return f.get();
}

class NoCredentials : public CredentialProvider {
  public:
    HostCancelToken access_token(std::int64_t, Completion<Token> done) override {
        done(std::unexpected(FfiError{}));
        return {};
    }
    HostCancelToken oauth_token(std::int64_t, bool, Completion<Token> done) override {
        done(std::unexpected(FfiError{}));
        return {};
    }
    HostCancelToken password(std::int64_t, Completion<Secret> done) override {
        done(std::unexpected(FfiError{}));
        return {};
    }
};

// Builds the store once (the fixture keeps it) and answers its layout.
fm::testing::LargeStoreLayout prepare(const std::filesystem::path& dir, std::int64_t messages) {
    fm::testing::LargeStoreLayout layout;
    auto store = fm::testing::open_large_store(dir, fm::testing::LargeStoreShape::one_mailbox(messages), &layout);
    if (!store) throw std::runtime_error(store.error().message());
    return layout;
}

std::shared_ptr<Core> open_core(const std::filesystem::path& dir) {
    return must(Core::open({dir.string(), {}}, std::make_shared<NoCredentials>()));
}

struct Opened {
    fm::testing::LargeStoreLayout layout;
    std::shared_ptr<Core> core;
    std::shared_ptr<MessageView> inbox;
};

Opened& million() {
    static Opened o = [] {
        Opened out;
        const auto dir = store_directory("fm-core-views-1m");
        out.layout = prepare(dir, 1'000'000);
        out.core = open_core(dir);
        out.inbox = must(await_call<std::shared_ptr<MessageView>>([&](auto done) {
            out.core->open_view({FfiViewKey::Mailbox{out.layout.inbox}}, false, false, std::move(done));
        }));
        return out;
    }();
    return o;
}

void BM_WindowAtRandomPosition(benchmark::State& state) {
    Opened& o = million();
    const std::uint64_t total = must(await_call<std::uint64_t>([&](auto d) { o.inbox->count(std::move(d)); }));
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> pick(0, total > 100 ? total - 100 : 0);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto w = must(await_call<FfiWindow>([&](auto d) { o.inbox->window(pick(rng), 100, false, std::move(d)); }));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(w.rows.size());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["rows_in_view"] = static_cast<double>(total);
}
BENCHMARK(BM_WindowAtRandomPosition)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_ColdStartToFirstWindow(benchmark::State& state) {
    const auto dir = store_directory("fm-core-views-100k");
    const auto layout = prepare(dir, 100'000);
    for (auto _ : state) {
        auto core = open_core(dir);
        auto sidebar = must(await_call<FfiSidebar>([&](auto d) { core->sidebar(std::move(d)); }));
        auto view = must(await_call<std::shared_ptr<MessageView>>(
            [&](auto d) { core->open_view({FfiViewKey::Mailbox{layout.inbox}}, false, false, std::move(d)); }));
        auto w = must(await_call<FfiWindow>([&](auto d) { view->window(0, 100, false, std::move(d)); }));
        benchmark::DoNotOptimize(sidebar.mailboxes.size() + w.rows.size());
        state.PauseTiming();
        view.reset();
        core->shutdown();
        core.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdStartToFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

// Observes one view and wakes the waiter at each change.
class ViewWatcher : public CoreObserver {
  public:
    void on_view_rows_changed(std::uint64_t, std::uint64_t, std::vector<FfiRowDiff>) override {
        {
            std::lock_guard lock(mutex);
            ++changes;
            at = Clock::now();
        }
        cv.notify_all();
    }
    void on_counts_changed() override {}
    void on_mailboxes_changed() override {}
    void on_everything_changed() override {}
    void on_sync_status(std::vector<FfiAccountStatus>) override {}
    void on_background_error(ErrorCode) override {}
    void on_import_progress(FfiImportProgress) override {}
    void on_search_hits(FfiServerHits) override {}
    void on_outbox_changed() override {}
    void on_sent(std::int64_t, std::int64_t) override {}
    void on_send_failed(std::int64_t, ErrorCode) override {}
    void on_reminders_changed() override {}
    void on_extraction_pending() override {}
    void on_new_mail(std::vector<FfiNewMail>) override {}
    void on_stored_sender_logos(std::vector<std::string>) override {}

    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t changes = 0;
    Clock::time_point at;
};

// Sets the flags of a message in one writer job; answers when the writer
// has committed it.
void commit_flags(const store::Store& store, std::int64_t id, std::uint32_t flags) {
    auto r = store::wait_reply_blocking(store::submit_job<std::monostate>(
        store, store::Durability::normal(), false,
        [id, flags](store::WriteCtx& ctx, std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
            auto caches = store::load_writer_caches(ctx.conn);
            if (!caches) return std::unexpected(caches.error());
            ctx.caches = std::move(*caches);
            auto meta = store::load_message_meta(ctx.conn, id);
            if (!meta) return std::unexpected(meta.error());
            if (!*meta) return fail(ErrorCode::NotFound, "message");
            if (auto f = store::ops::set_message_flags(ctx, **meta, flags); !f) return std::unexpected(f.error());
            if (auto f = store::apply_count_deltas(ctx); !f) return std::unexpected(f.error());
            return store::JobStep<std::monostate>::done({});
        }));
    if (!r) throw std::runtime_error(r.error().message());
}

void BM_FlagChangeToObserver(benchmark::State& state) {
    const auto dir = store_directory("fm-core-views-100k");
    const auto layout = prepare(dir, 100'000);
    auto core = open_core(dir);
    auto watcher = std::make_shared<ViewWatcher>();
    core->set_observer(watcher);
    auto view = must(await_call<std::shared_ptr<MessageView>>(
        [&](auto d) { core->open_view({FfiViewKey::Mailbox{layout.inbox}}, false, false, std::move(d)); }));
    auto first = must(await_call<FfiWindow>([&](auto d) { view->window(0, 50, false, std::move(d)); }));
    std::vector<double> ms;
    std::size_t at = 0;
    for (auto _ : state) {
        auto& row = first.rows[at++ % first.rows.size()];
        row.flags ^= 1u;  // read <-> unread: always a change
        std::unique_lock lock(watcher->mutex);
        const std::uint64_t seen = watcher->changes;
        lock.unlock();
        const auto start = Clock::now();
        commit_flags(*core->store(), row.id, row.flags);
        lock.lock();
        if (!watcher->cv.wait_for(lock, std::chrono::seconds(10), [&] { return watcher->changes > seen; }))
            throw std::runtime_error("no row change within 10 s");
        const double took = std::chrono::duration<double, std::milli>(watcher->at - start).count();
        lock.unlock();
        ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    view.reset();
    core->shutdown();
}
BENCHMARK(BM_FlagChangeToObserver)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

}  // namespace
}  // namespace fm::ffi

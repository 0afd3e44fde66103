// The adapters' share of showing mail: a sidebar of 20 accounts with 1,000
// folders each (depth up to 8) becomes the sidebar model in under 5 ms; a
// window of 100 rows converts in under 100 us; a window of 100 rows read
// through the list source from a 1,000,000-message folder, with the two
// thread hops and the conversion, takes under 3 ms at p50.
#include "ffi/core.h"  // these two before Qt's headers
#include "support/large_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "corehost/CoreConversions.h"
#include "corehost/CoreMailSource.h"

namespace {

using namespace fm;
using Clock = std::chrono::steady_clock;

ffi::FfiSidebar bigSidebar() {
    ffi::FfiSidebar s;
    std::int64_t id = 1;
    for (std::int64_t a = 1; a <= 20; ++a) {
        s.accounts.push_back({a, "Account", "a@x.org", 0, true, false, true});
        std::vector<std::int64_t> lastAtDepth(8, 0);
        for (int i = 0; i < 1000; ++i) {
            const int depth = i % 8;
            ffi::FfiMailbox m;
            m.id = id++;
            m.account_id = a;
            m.path = "Folder " + std::to_string(1000 - i) + "/" + std::to_string(depth);
            m.name = m.path;
            if (depth > 0 && lastAtDepth[depth - 1] != 0) m.parent_id = lastAtDepth[depth - 1];
            m.role = i < 8 ? static_cast<ffi::FfiMailboxRole>(i) : ffi::FfiMailboxRole::Other;
            if (i % 3 == 0) m.sort_order = i % 17;
            lastAtDepth[depth] = m.id;
            s.mailboxes.push_back(std::move(m));
        }
    }
    return s;
}

void BM_SidebarConversion(benchmark::State& state) {
    const auto sidebar = bigSidebar();
    for (auto _ : state) {
        auto model = ui::sidebarFromCore(sidebar);
        benchmark::DoNotOptimize(model);
        state.PauseTiming();  // freeing the model is not part of making it
        { auto gone = std::move(model); }
        state.ResumeTiming();
    }
    state.counters["folders"] = static_cast<double>(sidebar.mailboxes.size());
}
BENCHMARK(BM_SidebarConversion)->Unit(benchmark::kMillisecond);

void BM_WindowConversion(benchmark::State& state) {
    std::vector<ffi::FfiRow> rows(100);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& r = rows[i];
        r.id = static_cast<std::int64_t>(i);
        r.from_name = "Sender Name";
        r.from_addr = "sender@example.org";
        r.subject = "A subject line of ordinary length for a list row";
        r.snippet = std::string(140, 'x');
        r.participants = {"Ann", "Bob", "Cid"};
    }
    for (auto _ : state) {
        std::vector<ui::MessageRow> out;
        out.reserve(rows.size());
        for (const auto& r : rows) out.push_back(ui::rowFromCore(r));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WindowConversion)->Unit(benchmark::kMicrosecond);

class NoCredentials : public ffi::CredentialProvider {
  public:
    ffi::HostCancelToken access_token(std::int64_t, ffi::Completion<ffi::Token>) override { return {}; }
    ffi::HostCancelToken oauth_token(std::int64_t, bool, ffi::Completion<ffi::Token>) override { return {}; }
    ffi::HostCancelToken password(std::int64_t, ffi::Completion<ffi::Secret>) override { return {}; }
};

template <typename T, typename Op>
ui::CoreAnswer<T> await(Op op) {
    QObject context;
    QEventLoop loop;
    std::optional<ui::CoreAnswer<T>> answer;
    op(&context, [&](ui::CoreAnswer<T> a) {
        answer = std::move(a);
        loop.quit();
    });
    if (!answer) loop.exec();
    return std::move(*answer);
}

void BM_ListSourceRows1M(benchmark::State& state) {
    const char* base = std::getenv("FM_BENCH_DIR");
    const auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
                     "fm-ui-adapters-1m";
    testing::LargeStoreLayout layout;
    {
        auto store = testing::open_large_store(dir, testing::LargeStoreShape::one_mailbox(1'000'000), &layout);
        if (!store) {
            state.SkipWithError(store.error().message().c_str());
            return;
        }
    }
    auto core = ffi::Core::open({dir.string(), {}}, std::make_shared<NoCredentials>());
    if (!core) {
        state.SkipWithError(core.error().detail.c_str());
        return;
    }
    {
        auto source = ui::CoreMailSource::create(*core);
        auto list = await<std::shared_ptr<ui::CoreListSource>>([&](QObject* c, auto done) {
            (*source)->openList(ui::ViewKey::mailbox(layout.inbox), false, false, c, done);
        });
        if (!list) {
            state.SkipWithError(list.error().detail.c_str());
            return;
        }
        auto total = await<std::int64_t>([&](QObject* c, auto done) { (*list)->count(c, done); });
        std::vector<double> samples;
        std::int64_t start = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            auto rows = await<ui::RowWindow>(
                [&](QObject* c, auto done) { (*list)->rows(start, start + 100, c, done); });
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            if (!rows || rows->rows.size() != 100) {
                state.SkipWithError("window failed");
                break;
            }
            start = (start + 9'973) % (*total - 100);
        }
        std::sort(samples.begin(), samples.end());
        if (!samples.empty()) {
            state.counters["p50_us"] = samples[samples.size() / 2];
            state.counters["p99_us"] = samples[samples.size() * 99 / 100];
        }
        state.counters["messages"] = static_cast<double>(*total);
    }
    (*core)->shutdown();
}
BENCHMARK(BM_ListSourceRows1M)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

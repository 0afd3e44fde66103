// Core::open plus Core::shutdown on a store of 100,000 messages: the core's
// share of the cold start before the first list. The store is built once
// through the store's own writers (the large-store fixture) and kept in
// the bench's directory, so each iteration only opens and closes it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ffi/core.h"
#include "support/large_store.h"

namespace {

constexpr std::int64_t kMessages = 100'000;

class NoCredentials : public fm::ffi::CredentialProvider {
  public:
    fm::ffi::HostCancelToken access_token(std::int64_t, fm::ffi::Completion<fm::ffi::Token>) override {
        return {};
    }
    fm::ffi::HostCancelToken oauth_token(std::int64_t, bool,
                                         fm::ffi::Completion<fm::ffi::Token>) override {
        return {};
    }
    fm::ffi::HostCancelToken password(std::int64_t, fm::ffi::Completion<fm::ffi::Secret>) override {
        return {};
    }
};

struct Fixture {
    std::filesystem::path dir;
    std::int64_t messages = 0;
};

// The store directory, filled on first use. FM_BENCH_DIR overrides the
// default place under the system's temporary directory.
Fixture store_directory() {
    const char* base = std::getenv("FM_BENCH_DIR");
    const auto root = base ? std::filesystem::path(base)
                           : std::filesystem::temp_directory_path() / "feldmirran-bench";
    const auto dir = root / "core_open_100k";
    fm::testing::LargeStoreLayout layout;
    auto store = fm::testing::open_large_store(
        dir, fm::testing::LargeStoreShape::one_mailbox(kMessages), &layout);
    if (!store) {
        std::fprintf(stderr, "fixture: %s\n", store.error().message().c_str());
        std::abort();
    }
    // The fixture's store closes here; the core opens it anew.
    return {dir, layout.messages};
}

void BM_CoreOpenAndShutdown(benchmark::State& state) {
    static const Fixture fixture = store_directory();
    const auto& dir = fixture.dir;
    state.counters["messages"] = static_cast<double>(fixture.messages);
    auto credentials = std::make_shared<NoCredentials>();
    for (auto _ : state) {
        auto core = fm::ffi::Core::open({dir.string(), {}}, credentials);
        if (!core) {
            state.SkipWithError(core.error().detail.c_str());
            return;
        }
        if (!(*core)->shutdown()) {
            state.SkipWithError("shutdown missed its deadline");
            return;
        }
    }
}
BENCHMARK(BM_CoreOpenAndShutdown)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Storing and reading back message-sized blobs (about 20 KiB of mail-like
// text each) through a real store: hash + compress + writer job on the way
// in, pooled reader + decompress + hash check on the way out. Throughput is
// counted in raw bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/blob.h"
#include "store/pack_reader.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

constexpr int kBlobs = 10'000;
constexpr std::size_t kBlobSize = 20 * 1024;

// Header lines and words drawn at random: compresses roughly like real mail.
std::vector<std::uint8_t> message(std::mt19937& rng, int n) {
    static const char* words[] = {"the",     "meeting",  "invoice",  "tomorrow", "please",
                                  "regards", "project",  "update",   "attached", "thanks",
                                  "we",      "could",    "schedule", "review",   "Feldmirran",
                                  "order",   "shipping", "account",  "password", "link"};
    std::string m = "From: sender" + std::to_string(n) +
                    "@example.org\r\nTo: you@example.org\r\n"
                    "Subject: message " +
                    std::to_string(n) + "\r\nMessage-ID: <" + std::to_string(rng()) +
                    "@example.org>\r\n\r\n";
    while (m.size() < kBlobSize) {
        m += words[rng() % std::size(words)];
        m += (rng() % 12 == 0) ? "\r\n" : " ";
        if (rng() % 40 == 0) m += std::to_string(rng());
    }
    m.resize(kBlobSize);
    return {m.begin(), m.end()};
}

std::vector<std::vector<std::uint8_t>> corpus() {
    std::mt19937 rng(42);
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(kBlobs);
    for (int i = 0; i < kBlobs; ++i) out.push_back(message(rng, i));
    return out;
}

// Hashing and compressing run beside the writer, as the core does on its
// worker threads; the jobs are pipelined and awaited at the end.
std::vector<std::int64_t> store_all(const Store& store,
                                    const std::vector<std::vector<std::uint8_t>>& blobs) {
    const unsigned threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::vector<ReplyReceiver<std::int64_t>>> replies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < blobs.size(); i += threads) {
                auto prepared = hash_and_compress(blobs[i]);
                replies[t].push_back(submit_job<std::int64_t>(
                    store, Durability::normal(), false,
                    [p = std::move(*prepared)](WriteCtx& ctx,
                                               std::uint64_t) -> Expected<JobStep<std::int64_t>> {
                        auto id = write_blob(ctx, p, 1'700'000'000);
                        if (!id) return std::unexpected(std::move(id.error()));
                        return JobStep<std::int64_t>::done(*id);
                    }));
            }
        });
    }
    for (auto& w : workers) w.join();
    std::vector<std::int64_t> ids;
    for (auto& list : replies) {
        for (auto& rx : list) ids.push_back(wait_reply_blocking(std::move(rx)).value());
    }
    return ids;
}

void BM_StoreBlobs(benchmark::State& state) {
    const auto blobs = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        fm::testing::TempDir dir;
        auto store = Store::open(dir.path(), nullptr);
        state.ResumeTiming();
        auto ids = store_all(*store, blobs);
        benchmark::DoNotOptimize(ids);
        state.PauseTiming();
        store = fail(writer_stopped_error());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBlobs * static_cast<std::int64_t>(kBlobSize));
}
BENCHMARK(BM_StoreBlobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBlobs(benchmark::State& state) {
    const auto blobs = corpus();
    fm::testing::TempDir dir;
    auto store = Store::open(dir.path(), nullptr);
    const auto ids = store_all(*store, blobs);
    for (auto _ : state) {
        auto reader = read::acquire_reader(*store);
        std::size_t total = 0;
        for (std::int64_t id : ids) {
            auto raw = read_blob(store->pack_reader(), reader->conn(), id);
            total += (*raw)->size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kBlobs * static_cast<std::int64_t>(kBlobSize));
}
BENCHMARK(BM_ReadBlobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fm::store

BENCHMARK_MAIN();

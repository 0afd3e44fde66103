// Storing fetched mail as the sync engine will: 100,000 headers in fetched
// batches of 500, then their sources of about 20 KiB, hashed and compressed
// on 4 producer threads and stored with store_message_body jobs; with and
// without a data key installed. A second case re-applies the same 100,000
// headers (all known by UID, 10 % with changed flags).
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/blob.h"
#include "store/ops/body.h"
#include "store/ops/fetched_batch.h"
#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::FetchedHeader;
using fm::store::JobStep;
using fm::store::WriteCtx;
using Unit = std::monostate;

constexpr int kMessages = 100'000;
constexpr int kBatch = 500;
constexpr int kBodiesPerJob = 25;
constexpr int kProducers = 4;

std::vector<FetchedHeader> make_headers() {
    std::vector<FetchedHeader> out;
    out.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        FetchedHeader h;
        h.uid = static_cast<std::uint32_t>(i + 1);
        h.modseq = static_cast<std::uint64_t>(i + 1);
        h.message_id = "<f" + std::to_string(i) + ".xyz@mail.example.com>";
        h.date = 1'700'000'000 + i * 30;
        h.received = h.date + 3;
        h.subject = "Status report " + std::to_string(i % 5000);
        if (i % 3 == 1) {
            h.subject = "Re: " + h.subject;
            h.in_reply_to = "<f" + std::to_string(i - 1) + ".xyz@mail.example.com>";
            h.references = {*h.in_reply_to};
        }
        h.from = fm::store::MessageAddress{"Sender", "s" + std::to_string(i % 500) + "@corp.example"};
        h.to = {{"", "me@example.com"}, {"", "team@example.com"}};
        h.snippet = "Here is the weekly status report with the numbers you asked for.";
        h.size = 20'000;
        h.flags = i % 4 == 0 ? 0u : 1u;
        out.push_back(std::move(h));
    }
    return out;
}

std::string make_source(int i, std::mt19937& rng) {
    static constexpr std::array<std::string_view, 12> kWords = {
        "report", "numbers", "quarter", "budget", "team", "project",
        "meeting", "customer", "delivery", "review", "status", "plan"};
    std::string s = "From: s" + std::to_string(i % 500) + "@corp.example\r\nTo: me@example.com\r\n"
                    "Subject: Status report\r\nMessage-ID: <f" + std::to_string(i) +
                    ".xyz@mail.example.com>\r\n\r\n";
    while (s.size() < 20'000) {
        s += kWords[rng() % kWords.size()];
        s += rng() % 12 == 0 ? ".\r\n" : " ";
    }
    return s;
}

struct Fixture {
    std::filesystem::path dir;
    std::optional<fm::store::Store> store;
    Fixture(bool sealed) {
        dir = std::filesystem::temp_directory_path() /
              ("fm-bench-fetch-" + std::to_string(std::random_device{}()));
        auto s = fm::store::Store::open(dir, nullptr);
        if (!s) throw std::runtime_error(s.error().message());
        store.emplace(std::move(*s));
        if (sealed) {
            std::array<std::uint8_t, fm::store::DataKey::kSecretSize> secret{};
            secret.fill(7);
            std::array<std::uint8_t, fm::store::DataKey::kKeyIdSize> id{};
            id.fill(9);
            store->install_data_key(std::make_shared<const fm::store::DataKey>(secret, id));
        }
        auto seeded = fm::store::wait_reply_blocking(fm::store::submit_job<Unit>(
            *store, Durability::normal(), false,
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
        if (!seeded) throw std::runtime_error(seeded.error().message());
    }
    ~Fixture() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::vector<std::int64_t> store_headers(const fm::store::Store& store,
                                        const std::vector<FetchedHeader>& headers) {
    std::vector<fm::store::ReplyReceiver<fm::store::FetchedBatchResult>> replies;
    for (int start = 0; start < kMessages; start += kBatch) {
        fm::store::FetchedBatch b;
        b.folder_id = 1;
        b.messages.assign(headers.begin() + start, headers.begin() + start + kBatch);
        replies.push_back(fm::store::ops::store_fetched_batch(store, std::move(b)));
    }
    std::vector<std::int64_t> ids;
    ids.reserve(kMessages);
    for (auto& r : replies) {
        auto done = fm::store::wait_reply_blocking(std::move(r));
        if (!done) throw std::runtime_error(done.error().message());
        ids.insert(ids.end(), done->stored_ids.begin(), done->stored_ids.end());
    }
    return ids;
}

void store_bodies(const fm::store::Store& store, const std::vector<std::int64_t>& ids) {
    std::vector<std::thread> producers;
    std::atomic<bool> failed{false};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 rng(static_cast<unsigned>(p));
            std::vector<fm::store::ReplyReceiver<Unit>> replies;
            for (int i = p * kBodiesPerJob; i < kMessages; i += kProducers * kBodiesPerJob) {
                std::vector<std::pair<std::int64_t, fm::store::PreparedBlob>> bodies;
                for (int k = i; k < std::min(i + kBodiesPerJob, kMessages); ++k) {
                    const std::string src = make_source(k, rng);
                    auto prepared = fm::store::hash_and_compress(std::span(
                        reinterpret_cast<const std::uint8_t*>(src.data()), src.size()));
                    if (!prepared) {
                        failed = true;
                        return;
                    }
                    bodies.emplace_back(ids[k], std::move(*prepared));
                }
                replies.push_back(fm::store::submit_job<Unit>(
                    store, Durability::normal(), false,
                    [bodies = std::move(bodies)](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
                        for (const auto& [id, blob] : bodies) {
                            auto r = fm::store::ops::store_message_body(ctx, id, blob, {});
                            if (!r) return std::unexpected(r.error());
                        }
                        return JobStep<Unit>::done({});
                    }));
            }
            for (auto& r : replies) {
                if (!fm::store::wait_reply_blocking(std::move(r))) failed = true;
            }
        });
    }
    for (auto& t : producers) t.join();
    if (failed) throw std::runtime_error("a body job failed");
}

void BM_FetchAndStore(benchmark::State& state) {
    const bool sealed = state.range(0) != 0;
    const auto headers = make_headers();
    Fixture f(sealed);  // one iteration: the store starts empty
    for (auto _ : state) {
        const auto ids = store_headers(*f.store, headers);
        store_bodies(*f.store, ids);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_FetchAndStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ReapplyKnownHeaders(benchmark::State& state) {
    auto headers = make_headers();
    Fixture f(false);
    store_headers(*f.store, headers);
    for (int i = 0; i < kMessages; i += 10) headers[static_cast<std::size_t>(i)].flags ^= 4u;
    for (auto _ : state) store_headers(*f.store, headers);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReapplyKnownHeaders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

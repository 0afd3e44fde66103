// MIME parsing throughput on one core over 10,000 messages of about 20 KiB in
// the shapes real mail takes (newsletters with related images, plain replies,
// attachments, forwarded messages), and the quick walk to one attachment of
// a 10 MiB message.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mime/compose.h"
#include "mime/extract.h"
#include "generated_mail.h"
#include "mime/message.h"

namespace {

using fm::bench::binary;
using fm::bench::headers;
using fm::bench::messages;
using fm::bench::wrap64;
using fm::mime::compose::base64_encode;
std::int64_t total_bytes() {
    std::int64_t n = 0;
    for (const auto& m : messages()) n += static_cast<std::int64_t>(m.size());
    return n;
}

// The structure split alone: header blocks cut into fields, content types,
// the part tree with its body ranges, nested messages. No header value, body
// or charset is decoded here; BM_ParseAndRead adds that.
void BM_SplitStructure(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::parse(raw);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_SplitStructure)->Unit(benchmark::kMillisecond);

// What the message model reads on top: header values, part identifiers,
// attachment records (decoded sizes) and the decoded text bodies.
void BM_ParseAndRead(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::parse(raw);
            auto h = fm::mime::message::read_headers(*m);
            std::vector<std::uint8_t> used(m->parts().size(), 0);
            std::size_t text = 0;
            for (auto i : m->text_body()) {
                used[i] = 1;
                text += m->decoded_text(m->parts()[i]).size();
            }
            for (auto i : m->html_body()) {
                used[i] = 1;
                text += m->decoded_text(m->parts()[i]).size();
            }
            auto records = fm::mime::message::attachment_records(*m, used, {}, {}, false);
            benchmark::DoNotOptimize(h);
            benchmark::DoNotOptimize(text);
            benchmark::DoNotOptimize(records);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_ParseAndRead)->Unit(benchmark::kMillisecond);

// One 100 KiB attachment of a 10 MiB message with nine large ones beside it.
void BM_QuickPartAccess(benchmark::State& state) {
    std::mt19937 rng(11);
    std::string raw = headers(0, "multipart/mixed; boundary=\"big\"") +
                      "--big\r\nContent-Type: text/plain\r\n\r\nFiles attached.\r\n";
    for (int i = 0; i < 9; ++i)
        raw +=
            "--big\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
            "base64\r\n\r\n" +
            wrap64(base64_encode(binary(rng, 850 * 1024)));
    raw += "--big\r\nContent-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           wrap64(base64_encode(binary(rng, 100 * 1024))) + "--big--\r\n";
    for (auto _ : state) {
        auto bytes = fm::mime::extract::part_bytes(raw, "11", std::nullopt);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["message_MiB"] = static_cast<double>(raw.size()) / (1 << 20);
}
BENCHMARK(BM_QuickPartAccess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

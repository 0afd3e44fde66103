// The message model on one core: `parse` over the 10,000 generated messages
// of the MIME benchmark (newsletters with related images, plain replies,
// attachments, forwarded messages), `parse_for_display` of a 200 KiB
// newsletter message, and `extract_text` of multipart/alternative mail
// without Content-IDs beside the bare MIME parse of the same messages (the
// extraction must not convert the HTML).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "generated_mail.h"
#include "mime/message_model.h"
#include "mime/parser.h"
#include "mime/text.h"
#include "newsletter.h"

namespace {

using fm::bench::headers;
using fm::bench::messages;

void BM_Parse(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::message::parse(raw);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

std::string newsletter_message(std::size_t html_bytes) {
    return headers(1, "multipart/alternative; boundary=\"nl\"") +
           "--nl\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nRead this issue online.\r\n"
           "--nl\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           fm::bench::newsletter(html_bytes) + "\r\n--nl--\r\n";
}

void BM_ParseForDisplayNewsletter(benchmark::State& state) {
    const std::string raw = newsletter_message(200 * 1024);
    for (auto _ : state) {
        auto m = fm::mime::message::parse_for_display(raw, state.range(0) != 0);
        benchmark::DoNotOptimize(m);
    }
    state.counters["message_KiB"] = static_cast<double>(raw.size()) / 1024;
}
BENCHMARK(BM_ParseForDisplayNewsletter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The display conversion of the same HTML alone: what the model adds is the
// difference.
void BM_ConvertForDisplayNewsletter(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    for (auto _ : state) {
        auto r = fm::mime::scan::convert_html_for_display(html, 0, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ConvertForDisplayNewsletter)->Unit(benchmark::kMillisecond);

// Alternative mail of about 20 KiB: a text part and an HTML part of a
// newsletter, no Content-ID anywhere.
const std::vector<std::string>& alternative_mail() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        std::mt19937 rng(3);
        for (int i = 0; i < 1000; ++i)
            out.push_back(headers(i, "multipart/alternative; boundary=\"a\"") +
                          "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                          fm::bench::filler(rng, 4000) +
                          "\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                          fm::bench::newsletter(16 * 1024) + "\r\n--a--\r\n");
        return out;
    }();
    return list;
}

void BM_ExtractTextAlternative(benchmark::State& state) {
    const auto& list = alternative_mail();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto r = fm::mime::message::extract_text(raw);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_ExtractTextAlternative)->Unit(benchmark::kMillisecond);

// The floor: the MIME parse and the decoded text body alone.
void BM_MimeParseAndTextAlternative(benchmark::State& state) {
    const auto& list = alternative_mail();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::parse(raw);
            std::string text;
            for (const auto i : m->text_body())
                text += fm::mime::text::normalize_part_text(m->parts()[i], m->decoded_text(m->parts()[i]));
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_MimeParseAndTextAlternative)->Unit(benchmark::kMillisecond);

// The same messages through the full model, which converts the HTML.
void BM_ParseAlternative(benchmark::State& state) {
    const auto& list = alternative_mail();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::message::parse(raw);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_ParseAlternative)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

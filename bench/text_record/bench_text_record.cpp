// Plain bodies as text records, snippets of 10,000 generated messages and the
// quote finder on a long record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "generated_mail.h"
#include "mime/parser.h"
#include "mime/plain_text.h"
#include "mime/quote.h"
#include "mime/snippet.h"
#include "mime/text.h"

namespace {

using namespace fm::mime;

// A 1 MB plain body: paragraphs of ordinary prose with a link every few
// hundred bytes, quoted replies and a signature.
std::string plain_body() {
    std::string s;
    int i = 0;
    while (s.size() < (1 << 20)) {
        ++i;
        s += "Hello team, the quarterly numbers for project " + std::to_string(i) +
             " are ready. Revenue grew in all regions except the north, where the new\n"
             "office opened late; costs stayed within the budget we agreed in October.\n"
             "The full report is at https://reports.example.com/q4/" + std::to_string(i) +
             "?utm_source=mail (see also the notes from\nthe last meeting), and "
             "the slides are in the shared folder as usual.\n\n"
             "> Earlier question about the budget for the next quarter: do we keep the\n"
             "> travel allowance as it is, or cut it by a tenth as proposed?\n> Thanks, Anna\n\n";
    }
    return s + "-- \nBob\n";
}

void BM_PlainToTextRecord(benchmark::State& state) {
    const std::string body = plain_body();
    for (auto _ : state) {
        std::vector<html::LinkRecord> links;
        benchmark::DoNotOptimize(text::plain_to_text_record(body, links));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_PlainToTextRecord)->Unit(benchmark::kMillisecond);

// The text bodies of the generated messages, as the message model hands them on.
const std::vector<std::string>& bodies() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& raw : fm::bench::messages()) {
            const auto m = parse(raw);
            if (!m || m->text_body().empty()) {
                out.emplace_back();
                continue;
            }
            const Part& p = m->parts()[m->text_body()[0]];
            out.push_back(text::normalize_part_text(p, m->decoded_text(p)));
        }
        return out;
    }();
    return list;
}

void BM_SnippetsOf10000Messages(benchmark::State& state) {
    const auto& all = bodies();
    for (auto _ : state)
        for (const auto& b : all) benchmark::DoNotOptimize(text::build_snippet_of_text(b));
    state.counters["messages"] = static_cast<double>(all.size());
}
BENCHMARK(BM_SnippetsOf10000Messages)->Unit(benchmark::kMillisecond);

// The same through the whole line list of each body.
void BM_SnippetsOf10000MessagesAllLines(benchmark::State& state) {
    const auto& all = bodies();
    for (auto _ : state)
        for (const auto& b : all) benchmark::DoNotOptimize(text::build_snippet(text::split_lines(b)));
}
BENCHMARK(BM_SnippetsOf10000MessagesAllLines)->Unit(benchmark::kMillisecond);

void BM_FindQuote5000Blocks(benchmark::State& state) {
    std::string body;
    for (int i = 0; i < 2500; ++i)
        body += "Reply paragraph " + std::to_string(i) + " with some words in it.\n\n";
    body += "On Mon, 3 May 2021, Bob wrote:\n\n";
    for (int i = 0; i < 2500; ++i) body += "> quoted line " + std::to_string(i) + "\n\n";
    std::vector<html::LinkRecord> links;
    const auto c = text::plain_to_text_record(body, links);
    state.counters["blocks"] = static_cast<double>(c.record.blocks.size());
    for (auto _ : state) benchmark::DoNotOptimize(quote::find_quote(c.record, c.block_ranges));
}
BENCHMARK(BM_FindQuote5000Blocks)->Unit(benchmark::kMicrosecond);

}  // namespace

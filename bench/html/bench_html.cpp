// Tokenizing and tree building of a 200 KB newsletter-style document
// (newsletter.h), the shape of the largest ordinary mail bodies.
#include <benchmark/benchmark.h>

#include <string>

#include "html/parser.h"
#include "newsletter.h"

namespace {

using namespace fm::html;
using fm::bench::newsletter;

void BM_ParseNewsletter(benchmark::State& state) {
    const std::string html = newsletter(200 * 1024);
    for (auto _ : state) {
        Dom dom = parse_document(html);
        benchmark::DoNotOptimize(dom.node_count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ParseNewsletter);

class NullSink : public TokenSink {
  public:
    SinkAnswer process_token(Token& t) override {
        count += t.kind == TokenKind::Tag;
        return SinkAnswer::Continue;
    }
    std::size_t count = 0;
};

void BM_TokenizeNewsletter(benchmark::State& state) {
    const std::string html = newsletter(200 * 1024);
    for (auto _ : state) {
        NullSink sink;
        Tokenizer tok(sink);
        BufferQueue q;
        q.push_back(html);
        tok.end(q);
        benchmark::DoNotOptimize(sink.count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TokenizeNewsletter);

}  // namespace

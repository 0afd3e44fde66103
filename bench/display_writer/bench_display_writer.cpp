// The display document writer on one core: a 200 KB newsletter (the shape
// bench_html parses) with foundation-emails.css in a <style>, sanitised and
// inlined as the conversion hands it over, then written as the display
// document with its attributed text.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "mime/display.h"
#include "mime/sanitizer.h"
#include "mime/style_inline.h"

#include "../html/newsletter.h"

namespace {

using namespace fm::mime::stylesheet;

using fm::bench::newsletter;

std::string foundation_css() {
    std::ifstream in(FM_FOUNDATION_CSS, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string prepared_newsletter() {
    std::string html = newsletter(200 * 1024);
    html.insert(html.find("</head>"), "<style>" + foundation_css() + "</style>");
    const std::string clean = fm::mime::html::sanitizer(false, true).clean_fragment(html);
    return apply_document_styles(clean, true).html;
}

void BM_DisplayWriterNewsletter(benchmark::State& state) {
    const std::string html = prepared_newsletter();
    const bool mark_quote = state.range(0) != 0;
    for (auto _ : state) {
        auto r = fm::mime::html::write_display_html(html, 0, 0, mark_quote ? 1 : 0, 0,
                                                    fm::mime::html::BaseTextStyle{}, 1);
        benchmark::DoNotOptimize(r.html.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(html.size()));
    state.counters["input_bytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_DisplayWriterNewsletter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The floor: the tokenizer alone over the same markup, with a sink that does
// nothing.
struct NullSink : fm::html::TokenSink {
    std::size_t tokens = 0;
    fm::html::SinkAnswer process_token(fm::html::Token&) override {
        ++tokens;
        return fm::html::SinkAnswer::Continue;
    }
};

void BM_TokenizerBaseline(benchmark::State& state) {
    const std::string html = prepared_newsletter();
    for (auto _ : state) {
        NullSink sink;
        fm::html::Tokenizer tokenizer(sink);
        fm::html::BufferQueue queue;
        queue.push_back(html);
        tokenizer.end(queue);
        benchmark::DoNotOptimize(sink.tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_TokenizerBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

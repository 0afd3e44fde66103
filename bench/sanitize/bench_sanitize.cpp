// Cleaning and serialising the 200 KB newsletter with the message HTML
// cleaner, beside the fragment parse and serialisation it is built on.
#include <benchmark/benchmark.h>

#include <string>

#include "../html/newsletter.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "mime/sanitizer.h"

namespace {

void BM_FragmentParseAndSerialise(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    for (auto _ : state) {
        const fm::html::Dom dom = fm::html::parse_fragment("div", html);
        std::string out = fm::html::serialize_children(dom, fm::html::fragment_root(dom));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_FragmentParseAndSerialise)->Unit(benchmark::kMillisecond);

// Argument: 1 for the style-sheet variant (the newsletter has a <style>
// element, so that is the one the display conversion picks), 0 for the base.
void BM_SanitiseNewsletter(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    const auto& sanitizer = fm::mime::html::sanitizer(false, state.range(0) != 0);
    for (auto _ : state) {
        std::string out = sanitizer.clean_fragment(html);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitiseNewsletter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The style-sheet pass on one core: a 200 KB newsletter (nested layout
// tables, inline styles, links, images; the shape bench_html parses) with a
// real framework's sheet, foundation-emails.css, in a <style> element; and a
// sheet that exhausts the work budget, abandoned and run again without index.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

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

void BM_NewsletterWithFoundation(benchmark::State& state) {
    const std::string css = foundation_css();
    if (css.empty()) {
        state.SkipWithError("foundation-emails.css not installed (scripts/setup)");
        return;
    }
    std::string html = newsletter(200 * 1024);
    html.insert(html.find("</head>"), "<style>" + css + "</style>");
    std::size_t out = 0;
    for (auto _ : state) {
        const InlineResult r = apply_document_styles(html, true);
        out = r.html.size() + r.kept_css.size();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.counters["output"] = static_cast<double>(out);
}
BENCHMARK(BM_NewsletterWithFoundation)->Unit(benchmark::kMillisecond);

void BM_ExhaustedBudget(benchmark::State& state) {
    // Attribute tests cost tests × attributes: 2,000 universal rules of seven
    // tests against an element with 1,000 attributes run out at once; the
    // newsletter is then inlined again without index.
    std::string sheet;
    for (int i = 0; i < 2000; ++i) sheet += "[a][b][c][d][e][f][g]{color:red}";
    std::string html = newsletter(200 * 1024);
    std::string element = "<p";
    for (int i = 0; i < 1000; ++i) element += " a" + std::to_string(i) + "=x";
    element += ">";
    html.insert(html.find("<center>"), element);
    html.insert(html.find("</head>"), "<style>" + sheet + "</style>");
    for (auto _ : state) {
        const InlineResult r = apply_document_styles(html, true);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ExhaustedBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

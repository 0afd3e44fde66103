// The whole conversion of message HTML to the display document on one core:
// a 200 KB newsletter (foundation-emails' sidebar-hero.html with the
// framework's sheet in a <style> and its rows repeated), with the time of
// each stage as counters; every hostile input of the HTML gate with its peak
// heap (a counting allocator replaces the global operator new here); and the
// HTML of the message corpus and the templates.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "mime/display.h"
#include "mime/html.h"
#include "mime/sanitizer.h"
#include "mime/scan.h"
#include "mime/style_inline.h"
#include "mime/tests/html_gate_inputs.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void counted_free(void* p) {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace fm::mime;

// sidebar-hero.html with foundation-emails.css as its <style> and the rows of
// its main container repeated until it holds 200 KB.
const std::string& newsletter() {
    static const std::string html = [] {
        const std::string root = FM_FOUNDATION_EMAILS;
        std::string h = gate_inputs::read_file(root + "/.templates/sidebar-hero.html");
        const std::string css = gate_inputs::read_file(root + "/dist/foundation-emails.css");
        if (h.empty() || css.empty()) return std::string();
        const auto link = h.find("<link");
        h.replace(link, h.find('>', link) - link + 1, "<style>" + css + "</style>");
        const auto container = h.find("class=\"container float-center\"");
        const auto first = h.find("<table class=\"row\">", container);
        const auto last = h.rfind("</center>");
        const std::string rows = h.substr(first, last - first);
        std::string repeated;
        while (h.size() + repeated.size() < 200 * 1024) repeated += rows;
        h.insert(last, repeated);
        return h;
    }();
    return html;
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void BM_NewsletterForDisplay(benchmark::State& state) {
    const std::string& html = newsletter();
    if (html.empty()) {
        state.SkipWithError("foundation-emails not installed (scripts/setup)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(scan::convert_html_for_display(html, 0, 1));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
    state.counters["input_KiB"] = static_cast<double>(html.size()) / 1024;
}
BENCHMARK(BM_NewsletterForDisplay)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same conversion stage by stage (as convert_html_for_display runs them),
// each stage's mean time in ms as a counter.
void BM_NewsletterStages(benchmark::State& state) {
    const std::string& html = newsletter();
    if (html.empty()) {
        state.SkipWithError("foundation-emails not installed (scripts/setup)");
        return;
    }
    double gate = 0, sanitise = 0, styles = 0, writer = 0, finish = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(scan::gate_html(html));
        gate += ms_since(t);
        t = Clock::now();
        const std::string clean = html::sanitizer(false, true).clean_fragment(html);
        sanitise += ms_since(t);
        t = Clock::now();
        auto styled = stylesheet::apply_document_styles(clean, true);
        styles += ms_since(t);
        t = Clock::now();
        auto r = html::write_display_html(styled.html, 0, 0, 1, 0, html::BaseTextStyle{}, 1);
        writer += ms_since(t);
        t = Clock::now();
        benchmark::DoNotOptimize(html::extract_body_style(html, styled.body_style));
        benchmark::DoNotOptimize(html::document_mode(html));
        finish += ms_since(t);
        benchmark::DoNotOptimize(r);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["gate_ms"] = gate / n;
    state.counters["sanitiser_ms"] = sanitise / n;
    state.counters["styles_ms"] = styles / n;
    state.counters["writer_ms"] = writer / n;
    state.counters["finish_ms"] = finish / n;
}
BENCHMARK(BM_NewsletterStages)->Unit(benchmark::kMillisecond);

void BM_HostileForDisplay(benchmark::State& state) {
    static const auto inputs = gate_inputs::hostile_html();
    const auto& in = inputs[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(in.name);
    double peak_mib = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        auto r = scan::convert_html_for_display(in.html, 0, 1);
        benchmark::DoNotOptimize(r);
        peak_mib = std::max(peak_mib, static_cast<double>(g_peak.load() - base) / (1 << 20));
    }
    state.counters["peak_heap_MiB"] = peak_mib;
    state.counters["input_KiB"] = static_cast<double>(in.html.size()) / 1024;
}
BENCHMARK(BM_HostileForDisplay)
    ->DenseRange(0, static_cast<std::int64_t>(gate_inputs::hostile_html().size()) - 1)
    ->Unit(benchmark::kMillisecond);

void BM_RealHtmlForDisplay(benchmark::State& state) {
    static const auto inputs = gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS);
    std::int64_t bytes = 0;
    for (const auto& in : inputs) bytes += static_cast<std::int64_t>(in.html.size());
    for (auto _ : state)
        for (const auto& in : inputs) benchmark::DoNotOptimize(scan::convert_html_for_display(in.html, 0, 1));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_RealHtmlForDisplay)->Unit(benchmark::kMillisecond);

}  // namespace

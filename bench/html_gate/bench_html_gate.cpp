// The HTML gate: pre-scan and text fallback over real-shaped HTML (corpus
// bodies and the foundation-emails templates), the nesting check of the 200 KB
// newsletter, and each hostile input's verdict plus fallback text with its
// peak heap (a counting allocator replaces the global operator new here).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "html/tree_builder.h"
#include "mime/depth.h"
#include "mime/scan.h"
#include "mime/tests/html_gate_inputs.h"
#include "newsletter.h"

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

const std::vector<gate_inputs::NamedHtml>& real() {
    static const auto inputs = gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS);
    return inputs;
}

std::int64_t real_bytes() {
    std::int64_t n = 0;
    for (const auto& in : real()) n += static_cast<std::int64_t>(in.html.size());
    return n;
}

void BM_PrescanRealHtml(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& in : real()) benchmark::DoNotOptimize(scan::prescan(in.html));
    state.SetBytesProcessed(state.iterations() * real_bytes());
}
BENCHMARK(BM_PrescanRealHtml);

void BM_FallbackRealHtml(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& in : real()) benchmark::DoNotOptimize(scan::render_fallback_text(in.html));
    state.SetBytesProcessed(state.iterations() * real_bytes());
}
BENCHMARK(BM_FallbackRealHtml);

void BM_CheckNewsletter(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    bool ok = true;
    for (auto _ : state) ok = depth::check_html(html) && ok;
    if (!ok) state.SkipWithError("the newsletter did not pass");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_CheckNewsletter)->Unit(benchmark::kMillisecond);

// The landed tokenizer and tree builder over the same input with a sink that
// keeps nothing, fed in the same chunks: what the check adds is the difference.
class NullTree : public fm::html::TreeSink {
  public:
    fm::html::Handle document() override { return 0; }
    fm::html::Handle create_element(const fm::html::QualName&, std::vector<fm::html::Attribute>&&,
                                    const fm::html::ElementFlags&) override {
        return next_++;
    }
    fm::html::Handle create_comment(std::string_view) override { return next_++; }
    void append(fm::html::Handle, const fm::html::NodeOrText&) override {}
    void append_before_sibling(fm::html::Handle, const fm::html::NodeOrText&) override {}
    void append_based_on_parent_node(fm::html::Handle, fm::html::Handle,
                                     const fm::html::NodeOrText&) override {}
    void append_doctype_to_document(std::string_view, std::string_view, std::string_view) override {}
    void remove_from_parent(fm::html::Handle) override {}
    void reparent_children(fm::html::Handle, fm::html::Handle) override {}
    void add_attributes_if_missing(fm::html::Handle, std::span<const fm::html::Attribute>) override {}
    fm::html::Handle get_template_contents(fm::html::Handle) override { return next_++; }
    void replace_children_with_clones(fm::html::Handle, fm::html::Handle) override {}

  private:
    fm::html::Handle next_ = 1;
};

void BM_NewsletterBuilderBaseline(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    for (auto _ : state) {
        NullTree sink;
        fm::html::FragmentContext context;
        context.name = fm::html::QualName{fm::html::Namespace::Html, fm::html::TagId::Div, "div"};
        context.handle = sink.create_element(context.name, {}, {});
        fm::html::TreeBuilderOptions options;
        options.max_active_formatting_elements = fm::html::kMaxOpenElements;
        fm::html::TreeBuilder builder(sink, context, options);
        fm::html::Tokenizer tokenizer(builder, builder.tokenizer_options());
        fm::html::BufferQueue queue;
        for (std::size_t start = 0; start < html.size();) {
            const std::size_t end = depth::next_chunk_end(html, start);
            queue.push_back(std::string_view(html).substr(start, end - start));
            tokenizer.feed(queue);
            start = end;
        }
        tokenizer.end(queue);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_NewsletterBuilderBaseline)->Unit(benchmark::kMillisecond);

void BM_GateNewsletter(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(scan::gate_html(html));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_GateNewsletter)->Unit(benchmark::kMillisecond);

// Verdict and fallback text of one hostile input, as the conversion would
// spend them; peak_heap is the most memory held at once above what was held
// before, in MiB.
void BM_HostileInput(benchmark::State& state) {
    static const auto inputs = gate_inputs::hostile_html();
    const auto& in = inputs[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(in.name);
    double peak_mib = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        const auto v = scan::gate_html(in.html);
        std::string text = scan::render_fallback_text(in.html);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(text);
        peak_mib = std::max(peak_mib, static_cast<double>(g_peak.load() - base) / (1 << 20));
    }
    state.counters["peak_heap_MiB"] = peak_mib;
    state.counters["input_KiB"] = static_cast<double>(in.html.size()) / 1024;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.html.size()));
}
BENCHMARK(BM_HostileInput)
    ->DenseRange(0, static_cast<std::int64_t>(gate_inputs::hostile_html().size()) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

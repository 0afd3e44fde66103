// The shared HTML utilities: inline_cid_images without and with cid: images,
// extract_body_style on a 10 MB document, and link_record over the links of
// the real-shaped HTML. A counting allocator reports allocations per call.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "mime/html.h"
#include "mime/scan.h"
#include "mime/tests/html_gate_inputs.h"
#include "newsletter.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace fm::mime;

void BM_InlineCidImagesWithoutCid(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, 'x');
    const html::InlinePart parts[] = {{"logo@x", "image/png", png}};
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load();
        const auto r = html::inline_cid_images(html, parts);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(r.view().data());
    }
    state.counters["allocations_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_InlineCidImagesWithoutCid);

void BM_InlineCidImagesTenImages(benchmark::State& state) {
    std::string html = fm::bench::newsletter(200 * 1024);
    std::vector<std::string> data;
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        data.push_back(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100 * 1024 - 8, static_cast<char>('a' + i)));
        ids.push_back("img" + std::to_string(i) + "@news.example");
        html.insert(html.size() / 11 * static_cast<std::size_t>(i + 1),
                    "<img src=\"cid:" + ids.back() + "\" width=\"600\">");
    }
    std::vector<html::InlinePart> parts;
    for (int i = 0; i < 10; ++i) parts.push_back({ids[i], "image/png", data[i]});
    std::size_t out = 0;
    for (auto _ : state) {
        const auto r = html::inline_cid_images(html, parts);
        out += r.view().size();
        benchmark::DoNotOptimize(r.view().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(out));
}
BENCHMARK(BM_InlineCidImagesTenImages)->Unit(benchmark::kMillisecond);

void BM_ExtractBodyStyle10MB(benchmark::State& state) {
    std::string html = "<!DOCTYPE html><html><head><title>x</title></head><!-- <body> -->";
    html += fm::bench::newsletter(10 * 1024 * 1024);  // its <body> lies beyond the window
    for (auto _ : state) benchmark::DoNotOptimize(html::extract_body_style(html, "color:#333"));
}
BENCHMARK(BM_ExtractBodyStyle10MB)->Unit(benchmark::kMicrosecond);

void BM_ExtractBodyStyleNewsletter(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(10 * 1024 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(html::extract_body_style(html, ""));
}
BENCHMARK(BM_ExtractBodyStyleNewsletter)->Unit(benchmark::kMicrosecond);

// The href and src values of the real-shaped HTML (corpus bodies and templates).
std::vector<std::string> real_links() {
    const auto inputs = gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS);
    std::vector<std::string> links;
    for (const auto& in : inputs) {
        scan::MarkupLexer lx(in.html, false);
        for (auto t = lx.next_token(); t.kind != scan::LexKind::End; t = lx.next_token()) {
            if (t.kind != scan::LexKind::StartTag) continue;
            for (const auto& a : lx.attributes)
                if (lx.slice(a.name_start, a.name_end) == "href" || lx.slice(a.name_start, a.name_end) == "src")
                    links.emplace_back(lx.slice(a.value_start, a.value_end));
        }
    }
    links.push_back("mailto:a%40b@Example.TEST?subject=x");
    links.push_back("https://[2001:db8::1]/x");
    return links;
}

void BM_LinkRecord(benchmark::State& state) {
    const auto links = real_links();
    for (auto _ : state)
        for (const auto& l : links) benchmark::DoNotOptimize(html::link_record(l));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(links.size()));
    state.counters["links"] = static_cast<double>(links.size());
}
BENCHMARK(BM_LinkRecord);

void BM_IsRemoteHttpUrl(benchmark::State& state) {
    const auto links = real_links();
    for (auto _ : state)
        for (const auto& l : links) benchmark::DoNotOptimize(html::is_remote_http_url(l));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(links.size()));
}
BENCHMARK(BM_IsRemoteHttpUrl);

void BM_DocumentMode(benchmark::State& state) {
    const std::string html = fm::bench::newsletter(200 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(html::document_mode(html));
}
BENCHMARK(BM_DocumentMode);

}  // namespace

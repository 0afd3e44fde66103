// The style policy over real-shaped message HTML on one core: the
// declaration filter over every style attribute of the foundation-emails
// templates and the MIME corpus, the hidden-content style evaluation of
// elements with three declarations, and the raw hidden-content scan.
//
// The templates come from tests/node_modules (scripts/setup); the directory
// can be overridden with FM_FOUNDATION_TEMPLATES. Without them the benchmark
// falls back to a generated newsletter of the same shape.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "css/tokenizer.h"
#include "mime/hidden.h"
#include "mime/message.h"
#include "mime/parser.h"
#include "mime/stylesheet.h"

namespace {

namespace fs = std::filesystem;
namespace stylesheet = fm::mime::stylesheet;
namespace hidden = fm::mime::hidden;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> html_documents() {
    std::vector<std::string> docs;
    const char* env = std::getenv("FM_FOUNDATION_TEMPLATES");
    const fs::path templates = env ? env : FM_FOUNDATION_TEMPLATES;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(templates, ec))
        if (e.path().extension() == ".html") docs.push_back(read_file(e.path()));
    for (const auto& e : fs::directory_iterator(FM_MIME_CORPUS, ec)) {
        if (e.path().extension() != ".eml") continue;
        const std::string raw = read_file(e.path());
        const auto message = fm::mime::parse(raw);
        if (!message) continue;
        for (const auto index : message->html_body())
            docs.push_back(message->decoded_text(message->parts()[index]));
    }
    if (docs.empty()) {
        std::string h = "<html><body style=\"margin:0;padding:0;background-color:#f4f4f4\">";
        for (int i = 0; i < 2000; ++i)
            h += "<table style=\"border-collapse:collapse;width:100%\"><tr><td "
                 "style=\"font-family:Helvetica,Arial,sans-serif;font-size:16px;line-height:"
                 "24px;color:#333333;padding:20px 10px 20px 10px\"><p style=\"margin:0 0 12px "
                 "0\">Story</p><!-- spacer --><a style=\"color:#1a73e8;text-decoration:none\" "
                 "href=\"x\">link</a></td></tr></table>\n";
        docs.push_back(h + "</body></html>");
    }
    return docs;
}

// The value of each style="..." attribute of each start tag.
std::vector<std::string> style_attributes(const std::vector<std::string>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) {
        stylesheet::TagCursor cursor(d);
        for (;;) {
            const auto item = stylesheet::next_tag(cursor);
            if (item.kind == stylesheet::TagItem::Kind::End) break;
            if (item.kind != stylesheet::TagItem::Kind::StartTag) continue;
            const std::string_view a = item.attributes;
            std::size_t at = 0;
            while ((at = a.find("style=", at)) != std::string_view::npos) {
                const bool starts = at == 0 || a[at - 1] == ' ' || a[at - 1] == '\t' ||
                                    a[at - 1] == '\n' || a[at - 1] == '\r';
                at += 6;
                if (!starts || at >= a.size()) continue;
                const char q = a[at];
                if (q != '"' && q != '\'') continue;
                const std::size_t end = a.find(q, at + 1);
                if (end == std::string_view::npos) break;
                out.emplace_back(a.substr(at + 1, end - at - 1));
                at = end + 1;
            }
        }
    }
    return out;
}

void BM_FilterDeclarations(benchmark::State& state) {
    const auto styles = style_attributes(html_documents());
    std::size_t bytes = 0;
    for (const auto& s : styles) bytes += s.size();
    for (auto _ : state) {
        for (const auto& s : styles) benchmark::DoNotOptimize(stylesheet::filter_declarations(s));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["attributes"] = static_cast<double>(styles.size());
}
BENCHMARK(BM_FilterDeclarations)->Unit(benchmark::kMillisecond);

// The floor under the filter: reading each attribute's tokens once.
void BM_TokenizeAttributes(benchmark::State& state) {
    const auto styles = style_attributes(html_documents());
    std::size_t bytes = 0;
    for (const auto& s : styles) bytes += s.size();
    for (auto _ : state) {
        for (const auto& s : styles) {
            fm::css::Tokenizer t(s);
            fm::css::Token token;
            while (t.next(token)) benchmark::DoNotOptimize(token.end);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TokenizeAttributes)->Unit(benchmark::kMillisecond);

void BM_EvaluateStyle(benchmark::State& state) {
    const std::string_view texts[] = {
        "font-family:Helvetica,Arial,sans-serif;font-size:16px;color:#333333",
        "margin:0 0 10px 0;padding:0;text-align:left",
        "display:block;width:100%;max-width:580px",
        "color:#1a73e8;text-decoration:none;background-color:#ffffff",
    };
    std::vector<std::vector<stylesheet::DeclarationView>> styles;
    for (const auto t : texts) styles.push_back(stylesheet::split_declarations(t));
    hidden::ElementFacts facts;
    facts.name = "td";
    std::size_t elements = 0;
    for (auto _ : state) {
        hidden::HiddenStyle parent;
        for (const auto& s : styles) {
            benchmark::DoNotOptimize(hidden::evaluate_style(parent, s, facts, true));
            ++elements;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(elements));
}
BENCHMARK(BM_EvaluateStyle);

void BM_ScanRawHtml(benchmark::State& state) {
    std::string all;
    for (const auto& d : html_documents()) all += d;
    for (auto _ : state) benchmark::DoNotOptimize(hidden::scan_raw_html(all));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_ScanRawHtml)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

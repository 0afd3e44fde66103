// The style-sheet pass on one core: a 200 KB newsletter (nested layout
// tables, inline styles, links, images; the shape bench_html parses) with a
// real framework's sheet, foundation-emails.css, in a <style> element; and a
// sheet that exhausts the work budget, abandoned and run again without index.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mime/style_inline.h"

namespace {

using namespace fm::mime::stylesheet;

// The newsletter of bench_html, built the same way.
std::string newsletter(std::size_t target) {
    std::string h =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\"><title>Weekly news</title><style type=\"text/css\">"
        "body{margin:0;padding:0}table td{border-collapse:collapse}.btn "
        "a{color:#fff}</style></head>"
        "<body style=\"margin:0;padding:0;background-color:#f4f4f4\"><center>"
        "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" "
        "bgcolor=\"#f4f4f4\">\n";
    int i = 0;
    while (h.size() < target) {
        ++i;
        h += "<tr><td align=\"center\" valign=\"top\" style=\"padding:20px 10px 20px 10px;\">"
             "<table width=\"600\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" "
             "class=\"container\">"
             "<tr><td "
             "style=\"font-family:Helvetica,Arial,sans-serif;font-size:16px;line-height:24px;"
             "color:#333333;\"><h2 style=\"margin:0 0 10px 0;font-size:22px;\">Story number ";
        h += std::to_string(i);
        h += "</h2><p style=\"margin:0 0 12px 0;\">Lorem ipsum dolor sit amet, consectetur "
             "adipiscing "
             "elit &amp; sed do eiusmod tempor incididunt ut labore et dolore magna aliqua &mdash; "
             "Ut enim "
             "ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea "
             "commodo.</p>"
             "<a href=\"https://news.example.com/article?id=";
        h += std::to_string(i);
        h +=
            "&amp;utm_source=newsletter&amp;utm_medium=email&amp;utm_campaign=weekly\" "
            "target=\"_blank\" "
            "style=\"color:#1a73e8;text-decoration:none;\"><img src=\"https://cdn.example.com/img/";
        h += std::to_string(i);
        h += ".jpg\" width=\"580\" height=\"200\" alt=\"Story image\" border=\"0\" "
             "style=\"display:block;"
             "width:100%;max-width:580px;\"></a><br><font face=\"Arial\" size=\"2\" "
             "color=\"#999999\">"
             "Posted in <b>Category</b> &middot; <i>5 min "
             "read</i></font></td></tr></table></td></tr>\n";
    }
    h += "</table></center></body></html>\n";
    return h;
}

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

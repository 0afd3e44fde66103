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

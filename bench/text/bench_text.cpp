// Throughput of the text foundations on one core: UTF-8 validation and
// decoding, windows-1252 decoding and CSS tokenizing, over inputs shaped like
// mail (mostly ASCII with some accented and CJK text; newsletter CSS).
#include <benchmark/benchmark.h>

#include <string>

#include "css/tokenizer.h"
#include "encoding/encoding.h"

namespace {

constexpr std::size_t kInputSize = 4 << 20;

std::string repeat_to_size(std::string_view unit) {
    std::string out;
    out.reserve(kInputSize + unit.size());
    while (out.size() < kInputSize) out.append(unit);
    return out;
}

const std::string& utf8_mail_text() {
    static const std::string text = repeat_to_size(
        "Hello Jürgen, thanks for the update on the Zürich office move.\r\n"
        "The new address is Bahnhofstraße 12; the café downstairs opens at 8.\r\n"
        "Best regards — Łukasz (東京支社)\r\n"
        "> On Monday, Anaïs wrote:\r\n> Could we meet before the quarterly review?\r\n");
    return text;
}

const std::string& latin1_mail_text() {
    static const std::string text = repeat_to_size(
        "Bonjour Ana\xEFs, merci pour votre r\xE9ponse rapide.\r\n"
        "La r\xE9union est pr\xE9vue \xE0 14h dans la salle \xAB Orang\xE9 \xBB.\r\n"
        "Cordialement,\r\nFran\xE7ois \x96 Service client\r\n");
    return text;
}

const std::string& newsletter_css() {
    static const std::string text = repeat_to_size(
        "@media only screen and (max-width: 600px) { .wrapper { width: 100% !important; } "
        "td.col { display: block; padding: 0 10px 0 10px; } }\n"
        "body, table, td { font-family: 'Helvetica Neue', Arial, sans-serif; color: #333333; }\n"
        "a:hover { color: rgb(0, 102, 204); text-decoration: underline; }\n"
        ".button { background-color: #0066cc; border-radius: 4px; line-height: 1.5em; "
        "margin: 0 auto; /* centred */ }\n");
    return text;
}

void BM_Utf8Validate(benchmark::State& state) {
    const std::string& text = utf8_mail_text();
    for (auto _ : state) benchmark::DoNotOptimize(fm::encoding::is_valid_utf8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Validate);

void BM_Utf8Decode(benchmark::State& state) {
    const std::string& text = utf8_mail_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::encoding::decode(fm::encoding::Encoding::Utf8, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Decode);

// Mostly three-byte sequences: the slowest shape of real mail text.
void BM_Utf8DecodeCjk(benchmark::State& state) {
    static const std::string text = repeat_to_size(
        "\xE6\x9D\xB1\xE4\xBA\xAC\xE6\x94\xAF\xE7\xA4\xBE\xE3\x81\xAE\xE7\xA7\xBB\xE8\xBB"
        "\xA2\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6\xE3\x80\x82\r\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::encoding::decode(fm::encoding::Encoding::Utf8, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8DecodeCjk);

void BM_Windows1252Decode(benchmark::State& state) {
    const std::string& text = latin1_mail_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::encoding::decode(fm::encoding::Encoding::Windows1252, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Windows1252Decode);

void BM_ShiftJisDecode(benchmark::State& state) {
    static const std::string text =
        repeat_to_size("\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD Tokyo \x93\x8C\x8B\x9E\r\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::encoding::decode(fm::encoding::Encoding::ShiftJis, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShiftJisDecode);

void BM_CssTokenize(benchmark::State& state) {
    const std::string& css = newsletter_css();
    for (auto _ : state) {
        fm::css::Tokenizer tokenizer(css);
        fm::css::Token token;
        std::size_t count = 0;
        while (tokenizer.next(token)) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_CssTokenize);

}  // namespace

// Throughput of the text hardening that every tool result passes through, and
// of decoding the largest request frame the agent server accepts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "agent-protocol/frame.h"
#include "ffi/agent/injection.h"
#include "ffi/agent/sanitize.h"

namespace {

const char* const kMailText[] = {
    "Hi Anna,\n\nthanks for your message. I attached the invoice for March; please let me know if "
    "anything is missing. The numbers match the offer from last week.\n",
    "Hallo Jens,\n\nanbei die Rechnung f\u00FCr M\u00E4rz. Bitte gib mir kurz Bescheid, ob alles "
    "passt. Die Betr\u00E4ge entsprechen dem Angebot.\n",
    "Could we move our meeting to Thursday at 10:00? The room on the second floor is free, and "
    "I will bring the printed agenda.\n",
    "Mit freundlichen Gr\u00FC\u00DFen\nThomas M\u00FCller\nBuchhaltung\nhttps://www.example.de\n",
    "> On Monday Peter wrote:\n> Sounds good, see you then. Please send the slides beforehand.\n",
};

std::string mail_text(std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += kMailText[i % std::size(kMailText)];
    out.resize(fm::ffi::agent::sanitize::cut_at_char_boundary(out, bytes).size());
    return out;
}

// About 1 % of the characters hidden: zero-width spaces, bidi overrides, CR.
std::string with_hidden(std::string text) {
    static const char* const kHidden[] = {"\u200B", "\u202E", "\r", "\u2060"};
    std::string out;
    out.reserve(text.size() + text.size() / 25);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (i % 100 == 99 &&
            (static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]) & 0xC0) != 0x80) {
            out += kHidden[(i / 100) % 4];
        }
    }
    return out;
}

void BM_StripClean(benchmark::State& state) {
    const std::string text = mail_text(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::ffi::agent::sanitize::strip_hidden_chars(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StripClean);

void BM_StripOnePercentHidden(benchmark::State& state) {
    const std::string text = with_hidden(mail_text(1 << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::ffi::agent::sanitize::strip_hidden_chars(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StripOnePercentHidden);

void BM_RevealClean(benchmark::State& state) {
    const std::string text = mail_text(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(fm::ffi::agent::sanitize::reveal_hidden_chars(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RevealClean);

void BM_ScanText64KiB(benchmark::State& state) {
    const std::string text = mail_text(64 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(fm::ffi::agent::injection::scan_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanText64KiB)->Unit(benchmark::kMicrosecond);

// The two shapes of a 4 MiB tools/call: a draft whose HTML body fills the
// frame (how real requests get that large), and arguments made of many small
// objects, the costliest shape per byte for the reader.
std::string largest_request_frame(bool objects) {
    const std::string head =
        R"({"id":42,"method":"tools/call","params":{"name":"create_draft","arguments":)";
    std::string args;
    if (objects) {
        std::string items;
        for (int i = 0; head.size() + items.size() < fm::agent_protocol::kMaxFrameLen - 200; ++i) {
            items += (i ? "," : "");
            items += R"({"id":)" + std::to_string(i) + R"(,"subject":"Rechnung M\u00e4rz )" +
                     std::to_string(i) + R"(","flags":["seen","flagged"],"size":123456})";
        }
        args = R"({"items":[)" + items + "]}";
    } else {
        std::string html;
        for (std::size_t i = 0;; ++i) {
            std::string chunk = R"(<p class=\"x\">)";
            // A JSON string holds no raw line feed.
            for (const char* c = kMailText[i % std::size(kMailText)]; *c; ++c) {
                if (*c == '\n') {
                    chunk += "\\n";
                } else {
                    chunk += *c;
                }
            }
            chunk += R"(</p>\n)";
            if (head.size() + html.size() + chunk.size() > fm::agent_protocol::kMaxFrameLen - 200)
                break;
            html += chunk;
        }
        args = R"({"subject":"Angebot","to":["a@example.com"],"body_html":")" + html + R"("})";
    }
    std::string body = head + args + "}}";
    if (body.size() > fm::agent_protocol::kMaxFrameLen) std::abort();
    return *fm::agent_protocol::encode_frame(body);
}

void BM_DecodeLargestRequestFrame(benchmark::State& state, bool objects) {
    const std::string frame = largest_request_frame(objects);
    for (auto _ : state) {
        fm::agent_protocol::FrameDecoder decoder;
        std::string_view rest = frame;
        bool done = false;
        while (!done) {
            auto room = decoder.next_buffer();
            const std::size_t n = std::min(room.size(), rest.size());
            std::copy_n(rest.data(), n, room.data());
            rest.remove_prefix(n);
            done = *decoder.commit(n);
        }
        auto request =
            fm::agent_protocol::decode_frame_body<fm::agent_protocol::Request>(decoder.take_body());
        if (!request) state.SkipWithError("frame did not decode");
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
// Both must stay under 40 ms: the reader's budget for the largest frame.
BENCHMARK_CAPTURE(BM_DecodeLargestRequestFrame, one_html_string, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLargestRequestFrame, many_small_objects, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

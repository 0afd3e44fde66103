// MIME parsing throughput on one core over 10,000 messages of about 20 KiB in
// the shapes real mail takes (newsletters with related images, plain replies,
// attachments, forwarded messages), and the quick walk to one attachment of
// a 10 MiB message.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "mime/compose.h"
#include "mime/extract.h"
#include "mime/message.h"

namespace {

using fm::mime::compose::base64_encode;

std::string filler(std::mt19937& rng, std::size_t size) {
    static constexpr std::string_view kWords[] = {
        "the",  "quarterly", "report",  "Zürich", "meeting", "café",   "budget",  "Grüße",
        "team", "schedule",  "project", "東京",   "review",  "office", "numbers", "invoice"};
    std::string out;
    std::size_t column = 0;
    while (out.size() < size) {
        const auto w = kWords[rng() % std::size(kWords)];
        out += w;
        column += w.size() + 1;
        if (column > 70) {
            out += "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

std::string binary(std::mt19937& rng, std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

std::string wrap64(const std::string& b64) {
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

std::string headers(int i, std::string_view content_type) {
    return "Received: from mx" + std::to_string(i) +
           ".example.net (mx.example.net [192.0.2.1])\r\n"
           "\tby mail.example.org with ESMTPS id abc" +
           std::to_string(i) +
           "\r\n"
           "\tfor <anna@example.org>; Thu, 17 Dec 2026 07:02:11 +0000\r\n"
           "Authentication-Results: mail.example.org; dkim=pass header.d=example.net;\r\n "
           "spf=pass\r\n"
           "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.net>\r\n"
           "To: Anna Berg <anna@example.org>, \"Team, Sales\" <sales@example.org>\r\n"
           "Subject: =?UTF-8?Q?Re:_Quartalsbericht_f=C3=BCr_Q4?=\r\n"
           "Date: Thu, 17 Dec 2026 08:02:00 +0100\r\n"
           "Message-ID: <msg-" +
           std::to_string(i) +
           "@example.net>\r\n"
           "References: <a@example.org> <b@example.org>\r\nIn-Reply-To: <b@example.org>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: " +
           std::string(content_type) + "\r\n\r\n";
}

std::string make_message(int i, std::mt19937& rng) {
    switch (i % 4) {
        case 0: {  // newsletter: alternative(text, related(html, image))
            return headers(i, "multipart/alternative; boundary=\"alt\"") +
                   "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   filler(rng, 4000) +
                   "\r\n--alt\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
                   "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" +
                   filler(rng, 8000) +
                   "</p><img src=\"cid:logo\"></body></html>\r\n--rel\r\n"
                   "Content-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: "
                   "base64\r\n\r\n" +
                   wrap64(base64_encode(binary(rng, 5000))) + "--rel--\r\n--alt--\r\n";
        }
        case 1:  // plain reply
            return headers(i, "text/plain; charset=utf-8; format=flowed") + filler(rng, 19000) +
                   "\r\n";
        case 2:  // text with a PDF attachment
            return headers(i, "multipart/mixed; boundary=\"mix\"") +
                   "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + filler(rng, 3000) +
                   "\r\n--mix\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   wrap64(base64_encode("%PDF-1.7\n" + binary(rng, 12000))) + "--mix--\r\n";
        default:  // forwarded message
            return headers(i, "multipart/mixed; boundary=\"fw\"") +
                   "--fw\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n--fw\r\n"
                   "Content-Type: message/rfc822\r\n\r\n" +
                   headers(i + 1, "multipart/alternative; boundary=\"in\"") +
                   "--in\r\nContent-Type: text/plain\r\n\r\n" + filler(rng, 8000) +
                   "\r\n--in\r\nContent-Type: text/html\r\n\r\n<p>" + filler(rng, 9000) +
                   "</p>\r\n--in--\r\n\r\n--fw--\r\n";
    }
}

const std::vector<std::string>& messages() {
    static const std::vector<std::string> list = [] {
        std::mt19937 rng(7);
        std::vector<std::string> out;
        for (int i = 0; i < 10000; ++i) out.push_back(make_message(i, rng));
        return out;
    }();
    return list;
}

std::int64_t total_bytes() {
    std::int64_t n = 0;
    for (const auto& m : messages()) n += static_cast<std::int64_t>(m.size());
    return n;
}

// The structure split alone: header blocks cut into fields, content types,
// the part tree with its body ranges, nested messages. No header value, body
// or charset is decoded here; BM_ParseAndRead adds that.
void BM_SplitStructure(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::parse(raw);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_SplitStructure)->Unit(benchmark::kMillisecond);

// What the message model reads on top: header values, part identifiers,
// attachment records (decoded sizes) and the decoded text bodies.
void BM_ParseAndRead(benchmark::State& state) {
    const auto& list = messages();
    for (auto _ : state) {
        for (const auto& raw : list) {
            auto m = fm::mime::parse(raw);
            auto h = fm::mime::message::read_headers(*m);
            std::vector<std::uint8_t> used(m->parts().size(), 0);
            std::size_t text = 0;
            for (auto i : m->text_body()) {
                used[i] = 1;
                text += m->decoded_text(m->parts()[i]).size();
            }
            for (auto i : m->html_body()) {
                used[i] = 1;
                text += m->decoded_text(m->parts()[i]).size();
            }
            auto records = fm::mime::message::attachment_records(*m, used, {}, {}, false);
            benchmark::DoNotOptimize(h);
            benchmark::DoNotOptimize(text);
            benchmark::DoNotOptimize(records);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_ParseAndRead)->Unit(benchmark::kMillisecond);

// One 100 KiB attachment of a 10 MiB message with nine large ones beside it.
void BM_QuickPartAccess(benchmark::State& state) {
    std::mt19937 rng(11);
    std::string raw = headers(0, "multipart/mixed; boundary=\"big\"") +
                      "--big\r\nContent-Type: text/plain\r\n\r\nFiles attached.\r\n";
    for (int i = 0; i < 9; ++i)
        raw +=
            "--big\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
            "base64\r\n\r\n" +
            wrap64(base64_encode(binary(rng, 850 * 1024)));
    raw += "--big\r\nContent-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           wrap64(base64_encode(binary(rng, 100 * 1024))) + "--big--\r\n";
    for (auto _ : state) {
        auto bytes = fm::mime::extract::part_bytes(raw, "11", std::nullopt);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["message_MiB"] = static_cast<double>(raw.size()) / (1 << 20);
}
BENCHMARK(BM_QuickPartAccess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

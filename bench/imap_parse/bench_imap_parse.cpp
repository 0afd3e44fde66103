// Frames and parses a 100 MB stream of realistic FETCH responses (header
// fields as literals, flags, MODSEQ, INTERNALDATE, Gmail ids and labels), as
// the transport does: find_frame over the unconsumed buffer, read_response of
// each frame. Reports bytes per second of stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "imap/frame.h"
#include "imap/reader.h"

namespace {

constexpr std::size_t kStreamBytes = 100u << 20;

std::string header_block(std::uint32_t uid) {
    std::string h;
    h += "References: <CAF" + std::to_string(uid * 7919u) + "x3d@mail.example.com> <CAF" +
         std::to_string(uid * 104729u) + "@mail.example.com>\r\n";
    h += "In-Reply-To: <CAF" + std::to_string(uid * 104729u) + "@mail.example.com>\r\n";
    h += "List-Unsubscribe: <https://lists.example.com/unsubscribe?u=" + std::to_string(uid) +
         "&id=af31c9e>, <mailto:unsubscribe@lists.example.com?subject=unsubscribe>\r\n";
    h += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
    h += "List-Id: Example announcements <announce.lists.example.com>\r\n";
    h += "Authentication-Results: mx.google.com; dkim=pass header.i=@example.com header.s=s1 "
         "header.b=Xy12; "
         "spf=pass (google.com: domain of bounce@example.com designates 192.0.2.1 as permitted "
         "sender) "
         "smtp.mailfrom=bounce@example.com; dmarc=pass (p=REJECT sp=REJECT dis=NONE) "
         "header.from=example.com\r\n";
    h += "\r\n";
    return h;
}

std::string make_stream() {
    std::string s;
    s.reserve(kStreamBytes + 4096);
    std::uint32_t seq = 1;
    while (s.size() < kStreamBytes) {
        std::string headers = header_block(seq);
        s += "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(seq + 1000) +
             " FLAGS (\\Seen $NotJunk) MODSEQ (" + std::to_string(900000 + seq) +
             ") INTERNALDATE \"17-Dec-2026 19:00:00 +0000\" RFC822.SIZE " +
             std::to_string(4000 + seq % 9000) + " X-GM-MSGID " +
             std::to_string(1278455344230334865ull + seq) + " X-GM-THRID " +
             std::to_string(1278455344230334865ull + seq / 3) +
             " X-GM-LABELS (\\Inbox \\Important \"Work/Projects\" &AMk-t&AOk-)"
             " BODY[HEADER.FIELDS (References In-Reply-To List-Unsubscribe List-Unsubscribe-Post "
             "List-Id "
             "Authentication-Results)] {" +
             std::to_string(headers.size()) + "}\r\n" + headers + ")\r\n";
        ++seq;
    }
    return s;
}

void BM_FrameAndParseFetchStream(benchmark::State& state) {
    static const std::string stream = make_stream();
    // The transport reads 64 KiB at a time; framing resumes after each read.
    constexpr std::size_t kRead = 64 * 1024;
    std::size_t responses = 0;
    for (auto _ : state) {
        fm::imap::wire::frame::FrameScan scan;  // the 64 MiB cap of every connection
        std::size_t consumed = 0, buffered = 0;
        while (consumed < stream.size()) {
            std::string_view unconsumed(stream.data() + consumed, buffered - consumed);
            auto r = fm::imap::wire::frame::find_frame(scan, unconsumed);
            if (r.kind == fm::imap::wire::frame::FrameResult::Kind::Complete) {
                auto response = fm::imap::wire::read_response(unconsumed.substr(0, r.value));
                benchmark::DoNotOptimize(response);
                consumed += r.value;
                ++responses;
            } else if (buffered < stream.size()) {
                buffered = std::min(stream.size(), buffered + kRead);
            } else {
                state.SkipWithError("stream did not frame");
                return;
            }
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
    state.counters["responses"] =
        benchmark::Counter(double(responses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameAndParseFetchStream)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

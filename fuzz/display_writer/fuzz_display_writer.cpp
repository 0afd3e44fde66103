// The display document writer on arbitrary markup, made valid UTF-8 first
// as message text is, in both option sets of the conversion's entries: the
// output must tokenize to the end, be valid UTF-8, every recorded offset must
// lie on a character boundary and every cid: span must start at "cid:".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/encoding.h"
#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "mime/display.h"

#include "../valid_utf8.h"

namespace {

bool boundary(const std::string& s, std::uint64_t at) {
    return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

struct CountingSink : fm::html::TokenSink {
    std::size_t tokens = 0;
    bool eof = false;
    fm::html::SinkAnswer process_token(fm::html::Token& t) override {
        ++tokens;
        if (t.kind == fm::html::TokenKind::Eof) eof = true;
        return fm::html::SinkAnswer::Continue;
    }
};

void check(const std::string& html, std::uint8_t load_remote, std::uint8_t mark_quote,
           std::uint8_t message_mode, std::uint8_t size_images) {
    const auto r = fm::mime::html::write_display_html(html, load_remote, 0, mark_quote, message_mode,
                                                      fm::mime::html::BaseTextStyle{}, size_images);
    if (!fm::encoding::is_valid_utf8(r.html) || !fm::encoding::is_valid_utf8(r.text.text)) std::abort();
    for (const auto& c : r.cid_refs) {
        if (!boundary(r.html, c.start) || !boundary(r.html, c.end) || c.end < c.start) std::abort();
        if (r.html.compare(c.start, 4, "cid:") != 0) std::abort();
    }
    if (r.block_ranges.size() != r.text.blocks.size()) std::abort();
    for (const auto& [s, e] : r.block_ranges)
        if (s > e || !boundary(r.text.text, s) || !boundary(r.text.text, e)) std::abort();
    for (const auto& run : r.text.runs)
        if (run.link && *run.link >= r.links.size()) std::abort();
    CountingSink sink;
    {
        fm::html::Tokenizer tokenizer(sink);
        fm::html::BufferQueue queue;
        queue.push_back(r.html);
        tokenizer.end(queue);
    }
    if (!sink.eof) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = fm::fuzz::valid_utf8(data, size);
    check(html, 1, 1, 0, 1);  // the display entry, remote images allowed
    check(html, 0, 0, 1, 0);  // the message entry in message mode
    return 0;
}

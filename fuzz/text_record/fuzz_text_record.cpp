// Plain bodies on arbitrary text made valid UTF-8: the text record, the
// snippet and the quote finder. Block ranges must lie on character
// boundaries, runs inside the text, quote figures within its UTF-16 length,
// the snippet at most 200 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mime/compose.h"
#include "mime/plain_text.h"
#include "mime/quote.h"
#include "mime/snippet.h"

#include "../valid_utf8.h"

namespace {

std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fm::mime;
    const std::string body = fm::fuzz::valid_utf8(data, size);
    std::vector<html::LinkRecord> links;
    const text::CollectedText c = text::plain_to_text_record(body, links);
    const std::string& t = c.record.text;
    const std::uint32_t length = text::utf16_length(t);
    if (c.block_ranges.size() != c.record.blocks.size()) std::abort();
    for (const auto& [a, b] : c.block_ranges) {
        if (a > b || b > t.size()) std::abort();
        if (a < t.size() && (static_cast<unsigned char>(t[a]) & 0xC0) == 0x80) std::abort();
        if (b < t.size() && (static_cast<unsigned char>(t[b]) & 0xC0) == 0x80) std::abort();
    }
    for (const auto& r : c.record.runs) {
        if (std::uint64_t{r.start} + r.len > length) std::abort();
        if (r.link && *r.link >= links.size()) std::abort();
    }
    if (const auto span = quote::find_quote(c.record, c.block_ranges)) {
        if (std::uint64_t{span->start} + span->head_len > length || span->first_line > length ||
            span->next_line > length)
            std::abort();
    }
    const std::string snippet = text::build_snippet(text::split_lines(body));
    if (characters(snippet) > text::kSnippetChars) std::abort();
    if (text::build_snippet_of_text(body) != snippet) std::abort();
    (void)text::render_quoted_text(c.record, c.block_ranges, 100);
    (void)compose::text_to_html_paragraphs(body);
    return 0;
}

// Where the quoted earlier message begins in a message's text: quoted blocks,
// a quote-role block, an attribution line ("On ... wrote:" in several
// languages) or a forwarded header block, with the reply above it. The reader
// folds the quote; the message model keeps the split.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/plain_text.h"
#include "mime/text_record.h"

namespace fm::mime::quote {

struct QuoteLine {
    std::string_view text;        // a slice of the block's text
    std::string_view block_text;  // the whole block
    std::uint32_t offset = 0;     // of the line in its block, in bytes
    std::uint32_t block_start = 0;  // UTF-16 position of the block
    std::uint32_t block = 0;
    std::uint8_t quote_depth = 0;
    std::uint8_t role = 0;  // 0 body, 1 signature, 2 quote
    bool object = false;    // stands for a rule block; empty text
    bool whole = false;     // a block that cannot hold a quote sign, left as one line
};

// All in UTF-16 code units from the start of the text.
struct QuoteSpan {
    std::uint32_t start = 0;       // end of the last reply line
    std::uint32_t head_len = 0;    // from start to the end of the quote's head
    std::uint32_t next_line = 0;   // the line after the last reply line
    std::uint32_t first_line = 0;  // the line at which the quote was recognised
    friend bool operator==(const QuoteSpan&, const QuoteSpan&) = default;
};

// Lines of the first min(blocks, ranges) blocks.
std::vector<QuoteLine> quote_lines(const text::TextRecord& record, const text::BlockRanges& ranges);

std::optional<QuoteSpan> find_quote(const text::TextRecord& record, const text::BlockRanges& ranges);

// "on ", "am ", "le ", "el ", "il ", "op ", "em ", "den " after leading white
// space, ASCII case ignored.
bool starts_attribution(std::string_view line);
// The last line of an attribution that starts at line i (at most three lines
// of one block, at most 400 bytes, ending in ":" with a verb), or none.
std::optional<std::size_t> match_attribution(const std::vector<QuoteLine>& lines, std::size_t i);

// UTF-16 position of the line in the text.
std::uint32_t utf16_offset(const QuoteLine& line);
// `base` plus the UTF-16 units of text[0, byte_position).
std::uint32_t utf16_offset(std::string_view text, std::size_t byte_position, std::uint32_t base);

// What the quote-aware HTML converters keep while they copy text runs.
struct QuoteConverterState {
    std::string pending;  // the text run collected since the last tag
    std::string output;   // HTML
    bool quote_found = false;
    bool skipping = false;      // inside an element whose content is dropped
    bool no_detection = false;  // copy text without looking for the quote start
};

// Writes the pending run escaped, unless it starts the quoted or forwarded
// message (a separator or an attribution line): then the quote flag is set
// and this and every later run is dropped.
void flush_text_run(QuoteConverterState& state);

}  // namespace fm::mime::quote

namespace fm::mime::text {

// An object line, an empty line or one of only Unicode white space.
bool is_blank(const quote::QuoteLine& line);
// Not a signature line, and blank or a rule of at least three "-", "=" or "_".
bool is_break_line(const quote::QuoteLine& line);

}  // namespace fm::mime::text

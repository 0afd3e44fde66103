// Plain-text bodies as text records (the shape HTML bodies take too), the
// line lists the snippet reads, and text records back to "> "-quoted text.
//
// Pure functions; any thread. Lines are slices of the text they were cut from
// and must not outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/html.h"
#include "mime/text_record.h"

namespace fm::mime::text {

struct Line {
    std::string_view text;
    bool quoted = false;
    bool in_signature = false;
    friend bool operator==(const Line&, const Line&) = default;
};

// "--", "-- " or "-- " + U+00A0, exactly.
bool is_signature_delimiter(std::string_view raw_line);

// Removes the quote prefix (spaces and ">" repeated) and returns its depth,
// saturating at 255; one space after the last ">" goes too.
std::uint8_t strip_quote_prefix(std::string_view& line);

std::vector<Line> split_lines(std::string_view text);

// The lines of split_lines, cut only as far as a reader asks for them (the
// snippet needs the first few lines of a long body).
class LineSplitter {
  public:
    explicit LineSplitter(std::string_view text) : text_(text) {}
    // Whether line i exists; cuts lines up to it.
    bool has(std::size_t i);
    const Line& operator[](std::size_t i) const { return lines_[i]; }
    std::vector<Line> take_all();

  private:
    bool cut_next();

    std::string_view text_;
    std::size_t pos_ = 0;
    bool done_ = false;
    bool signature_ = false;
    std::vector<Line> lines_;
};

// Blocks of equal quote depth (lines joined by U+2028), a signature after its
// delimiter, and links found in the text appended to `links`; with the
// blocks' byte ranges.
CollectedText plain_to_text_record(std::string_view text, std::vector<html::LinkRecord>& links);

using BlockRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The lines of the first min(limit, blocks) blocks, split at U+2028.
std::vector<Line> split_line_separators(const TextRecord& record, const BlockRanges& ranges,
                                        std::size_t limit);

// The first min(limit, blocks) blocks as text with "> " per quote level, an
// empty line before blocks that start a paragraph; trailing white space cut.
std::string render_quoted_text(const TextRecord& record, const BlockRanges& ranges,
                               std::size_t limit);

}  // namespace fm::mime::text

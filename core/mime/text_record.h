// The attributed text of a message body: text with styled runs, paragraph
// blocks, links (by index into the body's link list) and image attachments;
// the same shape for HTML bodies (built by the display writer through the
// collector below) and plain bodies. Snippets, the quote finder, search and
// the reader read it.
//
// Text positions count UTF-16 code units of `text`; byte ranges are UTF-8
// offsets on character boundaries.
//
// Values only; a collector belongs to one writer run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fm::mime::text {

// Style bits of a run.
inline constexpr std::uint16_t kStyleBold = 1;
inline constexpr std::uint16_t kStyleItalic = 2;
inline constexpr std::uint16_t kStyleUnderline = 4;
inline constexpr std::uint16_t kStyleStrike = 8;
inline constexpr std::uint16_t kStyleMonospace = 16;
inline constexpr std::uint16_t kStyleSuperscript = 32;
inline constexpr std::uint16_t kStyleSubscript = 64;
inline constexpr std::uint16_t kStyleListMarker = 128;

struct ImageSource {
    enum class Kind : std::uint8_t { None, Cid, Remote, Data };
    Kind kind = Kind::None;
    std::string value;  // the content id, the address or the whole data: URI
    friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

struct ImageAttachment {
    ImageSource source;
    std::optional<std::string> alt;
    bool has_width = false;
    std::uint32_t width = 0;
    bool has_height = false;
    std::uint32_t height = 0;
    friend bool operator==(const ImageAttachment&, const ImageAttachment&) = default;
};

struct TextRun {
    std::optional<std::uint32_t> link;        // index into the body's links
    std::optional<std::uint32_t> color;       // 0xRRGGBB
    std::optional<std::uint32_t> attachment;  // index into attachments
    std::optional<std::uint16_t> size;        // tenths of a px while collecting, % of the body size after finish
    std::uint32_t start = 0;
    std::uint32_t len = 0;
    std::uint16_t styles = 0;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

enum class BlockKind : std::uint8_t { Paragraph = 0, Heading = 1, ListItem = 2, Preformatted = 3, Rule = 4 };

struct TextBlock {
    BlockKind kind = BlockKind::Paragraph;
    std::uint8_t level_or_ordered = 0;  // heading level, or 1 for an ordered list item
    std::uint32_t number = 0;           // list item number
    std::uint32_t start = 0;
    std::uint32_t len = 0;
    std::uint8_t quote_depth = 0;
    std::uint8_t indent = 0;  // list depth
    std::uint8_t align = 0;
    std::uint8_t role = 0;    // 0 body, 1 signature, 2 quote
    std::uint8_t spaced = 0;  // the block starts a new paragraph (a blank line before it)
    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

struct TextRecord {
    std::string text;
    std::vector<TextRun> runs;
    std::vector<TextBlock> blocks;
    std::vector<ImageAttachment> attachments;
};

// What the collector hands on: the record plus, per block, its byte range in
// the text and the signature capture of the element that started it.
struct CollectedText {
    TextRecord record;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> block_ranges;
    std::vector<std::optional<std::uint32_t>> block_captures;
};

// The style a run of text is written with.
struct RunStyle {
    std::uint16_t styles = 0;
    std::optional<std::uint32_t> link;
    std::optional<std::uint32_t> color;
    std::optional<std::uint16_t> size;
    friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

// What the element around a text decides about the paragraph it starts.
struct ParagraphFields {
    std::optional<std::uint32_t> capture;  // signature record index
    std::uint8_t preformatted = 0;
    std::uint8_t quote_container = 0;
    std::uint8_t role = 0;
    std::uint8_t align = 0;
    std::uint8_t quote_depth = 0;
    std::uint8_t list_depth = 0;
    std::uint8_t heading = 0;
};

// UTF-16 length of UTF-8 text.
std::uint32_t utf16_length(std::string_view utf8);

// Adds collected link text to a link record's text: U+00A0, U+2028 and ASCII
// white space become one space (not at the start, never two), U+FFFC is left
// out.
void add_link_text(std::string& link_text, std::string_view collected);

class TextCollector {
  public:
    explicit TextCollector(std::size_t capacity = 0) { text.reserve(capacity); }

    // Starts a paragraph unless one is open and no block break is pending.
    void start_paragraph(const ParagraphFields& fields);
    void close_paragraph();
    void flush_line_breaks(const RunStyle& style);
    void append(std::string_view utf8, const RunStyle& style,
                std::optional<std::uint32_t> attachment = std::nullopt);
    // Collapses white space (outside preformatted text) into the open
    // paragraph; returns the text it appended, for link records.
    std::string collect_text(std::string_view utf8, const ParagraphFields& fields,
                             const RunStyle& style);
    // Closes the last paragraph, fixes blank paragraphs' quote depths and
    // relative sizes, and merges runs; the collector is spent afterwards.
    CollectedText finish();

    bool needs_paragraph() const { return !open_ || pending_block_break; }
    bool is_open() const { return open_.has_value(); }
    // A horizontal rule: closes the open paragraph and records an empty rule
    // block after a paragraph break.
    void add_rule();

    struct PendingItem {
        bool ordered = false;
        std::uint32_t number = 0;
    };

    std::string text;
    std::vector<TextRun> runs;
    std::vector<TextBlock> blocks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> block_ranges;
    std::vector<ImageAttachment> attachments;
    std::vector<std::optional<std::uint32_t>> block_captures;
    std::optional<std::uint32_t> last_break;
    std::optional<PendingItem> pending_item;
    std::uint32_t position = 0;
    std::uint32_t pending_breaks = 0;
    bool has_content = false;
    bool pending_block_break = false;
    bool spaced = false;
    bool pending_space = false;
    RunStyle pending_space_style;

  private:
    struct OpenBlock {
        TextBlock block;
        std::uint64_t start_byte = 0;
        std::optional<std::uint32_t> capture;
    };
    void fix_blank_quote_depths();
    void relative_sizes();
    void merge_runs();
    bool block_is_blank(std::size_t i) const;
    bool block_has_visible_text(std::size_t i) const;

    std::optional<OpenBlock> open_;
};

}  // namespace fm::mime::text

// The gate in front of the HTML tree builder for message HTML, and the text
// shown instead when the gate refuses.
//
// `MarkupLexer` reads markup in one forward pass without a tree: text runs,
// start and end tags, other markup, and the raw-text modes its caller switches
// on after elements such as `style` or `script`. The structure pre-scan uses
// it to find markup whose token boundaries depend on how it is read (raw text
// inside foreign content, CDATA ends inside tags, tags with too many
// attributes) and to count tags; `gate_html` adds the nesting-depth check
// (mime/depth.h) for large or tag-heavy input. Refused markup becomes plain
// text through `render_fallback_text`, which never builds a tree.
//
// Pure functions of their arguments; any thread may call them. A lexer and a
// writer belong to one caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm::mime::scan {

// ---- markup lexer ----

enum class LexKind : std::uint8_t { Text, StartTag, EndTag, Other, End, TooManyAttributes };

struct LexToken {
    LexKind kind = LexKind::End;
    std::uint64_t start = 0;  // Text: the run [start, end)
    std::uint64_t end = 0;
};

// One attribute of the last tag, as byte ranges into the input; a value is
// the text between its quotes, and an attribute without one has an empty range
// at its name's end.
struct AttributeRange {
    std::uint64_t name_start = 0;
    std::uint64_t name_end = 0;
    std::uint64_t value_start = 0;
    std::uint64_t value_end = 0;
};

// Lexer modes; also the answers of `raw_text_kind`.
inline constexpr std::uint8_t kModeData = 0;
inline constexpr std::uint8_t kModeRawText = 1;
inline constexpr std::uint8_t kModeScriptData = 2;
inline constexpr std::uint8_t kModePlaintext = 3;

// Longer tag names match no element the gate cares about, so they are not kept.
inline constexpr std::size_t kMaxLexedNameBytes = 16;
// A tag may carry this many attributes in count-only mode; the tree builder's
// duplicate-attribute check and merges grow with the count, so more stops the
// lexer there.
inline constexpr std::size_t kMaxCountedAttributes = 1000;

class MarkupLexer {
  public:
    MarkupLexer(std::string_view input, bool count_only);

    // Reads one token from `pos` and advances past it.
    LexToken next_token();

    // The last tag's name in ASCII lower case; empty when it had more than
    // kMaxLexedNameBytes bytes. Valid until the next token.
    std::string_view name() const { return {name_.data(), name_length_}; }
    std::string_view slice(std::uint64_t start, std::uint64_t end) const {
        return input.substr(start, end - start);
    }

    bool cdata = false;              // the token just read was "<![CDATA["
    std::uint64_t cdata_start = 0;   // just after "<![CDATA["
    std::string_view raw_end_name;   // raw modes: the end tag that ends the content (set by the caller)
    std::vector<AttributeRange> attributes;  // the last tag's, unless count_only
    std::string_view input;
    std::uint64_t pos = 0;    // where the next token starts; the caller may move it
    std::uint64_t limit = 0;  // end of the region searched for tags
    bool self_closing = false;
    bool count_only = false;
    std::uint8_t mode = kModeData;  // set by the caller after a start tag; reset by the lexer

  private:
    LexToken data();
    LexToken raw_text(bool script);
    LexToken read_tag(std::uint64_t name_start, LexKind kind);
    LexToken markup_declaration(std::uint64_t lt);
    LexToken other_until_gt(std::uint64_t from);
    bool end_tag_of_raw_name_at(std::uint64_t lt) const;

    std::array<char, kMaxLexedNameBytes> name_{};
    std::size_t name_length_ = 0;
};

// 0 ordinary element, 1 raw text (xmp, style, title, iframe, noembed,
// noscript, noframes, textarea), 2 script, 3 plaintext. Names compared
// exactly, in lower case.
std::uint8_t raw_text_kind(std::string_view name);

// ---- structure pre-scan ----

// Offsets just after the "]]>" of CDATA sections met in foreign content, in
// the order found; read from the front, appended at the back.
class CdataEnds {
  public:
    bool empty() const { return head_ == offsets_.size(); }
    std::uint64_t front() const { return offsets_[head_]; }
    void pop_front() { ++head_; }
    void push_back(std::uint64_t offset) { offsets_.push_back(offset); }
    void append(const CdataEnds& other) {
        offsets_.insert(offsets_.end(), other.offsets_.begin() + static_cast<std::ptrdiff_t>(other.head_),
                        other.offsets_.end());
    }
    std::size_t size() const { return offsets_.size() - head_; }
    std::uint64_t operator[](std::size_t i) const { return offsets_[head_ + i]; }

  private:
    std::vector<std::uint64_t> offsets_;
    std::size_t head_ = 0;
};

// Shared by one pre-scan and all its re-reads.
struct PrescanState {
    explicit PrescanState(std::string_view html) : input(html) {}

    // The last search for "]]>": where it started, whether it found one and
    // the offset just after it.
    std::uint64_t cache_from = UINT64_MAX;
    bool cache_found = false;
    std::uint64_t cache_end = 0;
    std::string_view input;
    std::uint64_t start_tags = 0;
    std::uint64_t tags = 0;    // start and end tags
    bool foreign = false;      // an svg, math or select start tag was seen
};

// Raw-text elements inside foreign content are read again as markup, as an
// HTML parser reads them there; this many levels of such re-reading pass.
inline constexpr unsigned kMaxPrescanDepth = 3;

// Scans from `start` to the end of the input, or when `bounded` exactly up to
// `region_end`; false when the markup must not reach the tree builder.
bool prescan(PrescanState& state, std::uint64_t start, bool bounded, std::uint64_t region_end,
             unsigned depth, CdataEnds& cdata_ends);

struct PrescanResult {
    bool verdict = true;
    std::uint64_t start_tags = 0;
    std::uint64_t tags = 0;
};

PrescanResult prescan(std::string_view html);

// ---- the gate ----

// Inputs up to this size whose start-tag × tag product is small skip the
// nesting check: their tree work is bounded anyway.
inline constexpr std::size_t kUncheckedInputBytes = 4096;
inline constexpr std::uint64_t kUncheckedTagProduct = 2'000'000;

// Whether an input of `bytes` bytes with these pre-scan counts needs the
// nesting check (an overflowing product counts as large).
bool needs_depth_check(std::size_t bytes, std::uint64_t start_tags, std::uint64_t tags);

struct GateVerdict {
    bool build_tree = true;      // false: show render_fallback_text instead
    PrescanResult prescan;
    bool depth_checked = false;  // the nesting check ran
};

// Whether message HTML may be given to the HTML tree builder: the pre-scan,
// then the nesting check unless the input is small and light.
GateVerdict gate_html(std::string_view html);

// ---- text fallback ----

// Appends `text` to `out` with numeric and named character references
// decoded; in an attribute, a named reference without ";" followed by "=" or
// an ASCII letter or digit stays as written.
void decode_char_refs(std::string& out, std::string_view text, bool in_attribute);

struct PendingLink {
    std::string href;
    std::size_t text_start = 0;  // length of the writer's text when the link opened
};

// Plain text with quote prefixes, collapsed paragraphs and link targets.
struct PlainTextWriter {
    std::string out;
    std::uint64_t quote_depth = 0;  // open blockquote elements
    std::uint64_t pre_depth = 0;    // open pre and listing elements
    bool at_line_start = true;
    bool pending_space = false;
    std::uint8_t newline_run = 2;   // line feeds since the last other character, saturating

    // Quote prefixes are written at most this deep.
    static constexpr std::uint64_t kMaxQuotePrefixes = 8;

    void push_char(char32_t c);
    void push_text(std::string_view utf8);  // push_char for each character
    void paragraph_break();
    void line_break();
    void newline_in_pre();
    // Appends " <href>" unless the link's text is empty or already says the
    // target; consumes the link.
    void finish_link(std::optional<PendingLink>& link);
};

// Link targets longer than this are not written out.
inline constexpr std::size_t kMaxFallbackHrefBytes = 2048;

// The readable text of markup, from one pass of the lexer.
std::string extract_fallback_text(std::string_view html);
// The same without trailing white space: what is shown instead of the HTML.
std::string render_fallback_text(std::string_view html);

}  // namespace fm::mime::scan

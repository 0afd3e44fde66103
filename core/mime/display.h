// The display document of a message's HTML and the record a conversion hands
// on beside it, and the writer that produces both in one tokenizer pass over
// sanitised, style-inlined markup: no tree, only a stack of open elements.
//
// write_display_html() writes the document (hidden elements, tracking pixels
// and scripts of style left out; remote images held back or routed through
// "fm-remote:"; placeholders and aspect ratios for sized images) and, in the
// same pass, the attributed text, the link records, the inline-image
// references and the counts of the simple-document verdict.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"
#include "html/token.h"
#include "mime/hidden.h"
#include "mime/html.h"
#include "mime/message.h"
#include "mime/plain_text.h"
#include "mime/text_record.h"

namespace fm::mime::html {

// The style of text outside any styled element: the body's colours and font
// state, from the body-style evaluation.
using BaseTextStyle = hidden::HiddenStyle;

// One "cid:" image source of the document: the span from "cid:" to the end
// of the escaped Content-ID, and the Content-ID.
using InlineImageRef = message::ResourceReference;

// A captured signature block.
struct SignatureRecord {
    std::optional<std::string> html;  // the captured markup; absent when abandoned
    std::vector<std::string> image_cids;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;  // text blocks [start, end)
};

// A signature as the conversion hands it on.
struct Signature {
    std::vector<std::string> image_cids;
    std::optional<std::string> html;
    std::uint32_t block_start = 0;
    std::uint32_t block_end = 0;
    friend bool operator==(const Signature&, const Signature&) = default;
};

// The signature block being captured.
struct SignatureCapture {
    std::string html;
    std::vector<std::string> image_cids;
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> seen_cids;
    std::size_t depth = 0;
    bool valid = true;
};

// A place in the document where text of the text record begins.
struct TextMapPoint {
    static constexpr std::uint32_t kNoElement = 0xFFFFFFFF;
    std::uint64_t output_offset = 0;
    std::uint32_t text_position = 0;  // UTF-16 units into the text record's text
    std::uint32_t element = kNoElement;
    std::uint8_t kind = 0;  // 0 inside running text, 1 just after a start tag's name
};

}  // namespace fm::mime::html

namespace fm::mime::scan {

// What every HTML conversion returns.
struct HtmlConversion {
    std::string html;
    std::optional<std::string> body_style;
    std::optional<std::string> kept_css;
    std::uint8_t has_dark_rules = 0;
    std::uint32_t remote_images = 0;
    std::uint32_t dropped_images = 0;
    std::uint8_t quote_marked = 0;
    std::uint8_t document_mode = 0;
    std::vector<html::InlineImageRef> cid_refs;
    std::vector<std::string> resources;  // Content-IDs of images not written
    text::TextRecord text;
    text::BlockRanges block_ranges;
    std::vector<html::LinkRecord> links;
    std::vector<html::Signature> signatures;
    std::optional<std::string> fallback_text;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> quote;
    std::uint8_t simple = 0;
    // In message mode: why text was left out (hidden::HiddenReasons); 0
    // otherwise.
    hidden::HiddenReasons hidden = 0;
};

}  // namespace fm::mime::scan

namespace fm::mime::html {

// Appends `text` with "&", "<", ">" and U+00A0 escaped, per Unicode scalar.
void escape_text(std::string& out, std::string_view text);

// "left" 1, "center"/"middle" 2, "right" 3, "justify" 4 (trimmed, any ASCII
// case); 255 for anything else.
std::uint8_t parse_alignment(std::string_view text);

// "#rrggbb", "#rgb", twenty colour names, rgb()/rgba() (alpha ignored);
// "!important" cut off. 0xRRGGBB.
std::optional<std::uint32_t> parse_color(std::string_view text);

struct WriterOptions {
    std::uint8_t load_remote = 0;
    std::uint8_t capture_signatures = 0;
    std::uint8_t mark_quote = 0;
    std::uint8_t message_mode = 0;
    std::uint8_t size_images = 0;
};

// The writer: a token sink over the whole input, finished once.
class DisplayWriter : public fm::html::TokenSink {
  public:
    struct OpenElement {
        std::optional<std::uint32_t> link;
        std::optional<std::uint32_t> color;
        std::optional<std::uint16_t> size;
        std::uint16_t styles = 0;
        std::optional<std::uint32_t> capture;
        std::uint8_t preformatted = 0;
        std::uint8_t quote_container = 0;
        std::uint8_t role = 0;
        std::uint8_t align = 0;
        std::uint8_t quote_depth = 0;
        std::uint8_t list_depth = 0;
        std::uint8_t heading = 0;
        BaseTextStyle style_context;
        std::uint8_t list_kind = 2;  // 0 ul, 1 ol, 2 not a list
        std::uint32_t list_counter = 0;
        fm::html::TagId id = fm::html::TagId::Unknown;
        std::string name;
        std::uint32_t index = 0;
        bool suppressed = false;
        bool end_tag_owed = false;
        bool block = false;
    };

    DisplayWriter(std::size_t input_size, const WriterOptions& options, const BaseTextStyle& base);

    fm::html::SinkAnswer process_token(fm::html::Token& token) override;
    bool adjusted_current_node_is_foreign() override { return false; }

    // The token handler.
    void handle_token(const fm::html::Token& token);
    void start_element(const fm::html::Tag& tag);
    void end_element(const fm::html::Tag& tag);
    void write_text(std::string_view text);
    // Closes what is still open and builds the record.
    scan::HtmlConversion finish();

    // Signature capture (only with `capture_signatures`): a side copy of a
    // <div class="signature"> in a restricted vocabulary.
    using SignatureCapture = html::SignatureCapture;
    static constexpr std::size_t kMaxSignatures = 16;
    static constexpr std::size_t kMaxCaptureBytes = 16384;
    static constexpr std::size_t kMaxCaptureCids = 32;

    void close_capture(std::size_t depth);
    void capture_start_tag(const fm::html::Tag& tag);
    void capture_image(const fm::html::Tag& tag, const text::ImageSource& source);
    void capture_text(std::string_view text);
    void capture_end_tag(std::string_view name);
    // Marks the open capture invalid and frees its markup and Content-IDs;
    // it stays open until its element closes.
    void abandon_capture();
    std::optional<SignatureCapture> capture;

    // Exposed for the quote marking and the tests.
    std::string output;
    std::vector<OpenElement> open;
    text::TextCollector collector;
    std::vector<LinkRecord> links;
    std::vector<InlineImageRef> cid_refs;
    std::vector<std::string> resources;
    std::vector<TextMapPoint> text_map;
    std::vector<std::uint64_t> end_positions;
    std::vector<SignatureRecord> signature_captures;
    std::uint32_t table_count = 0;
    std::uint32_t complex_style_count = 0;
    std::uint32_t image_count = 0;
    std::uint32_t float_count = 0;
    std::uint32_t remote_images = 0;
    std::uint32_t dropped_images = 0;
    hidden::HiddenReasons hidden_reasons = 0;
    bool skip_leading_newline = false;
    bool pre_line_end = false;
    WriterOptions options;
    BaseTextStyle base;

  private:
    void handle_characters(std::string_view text);
    void write_image(const fm::html::Tag& tag, bool parent_suppressed, bool hidden);
    void record_dropped_image(const fm::html::Tag& tag);
    void push_text_map_point(std::uint32_t text_position, std::uint64_t output_offset,
                             std::uint8_t kind);
    void pop_element();
    text::ParagraphFields paragraph_fields() const;
    text::RunStyle run_style() const;
};

// Quote marking of a finished display document: finds the quote in the text
// record, marks where it begins ("data-fm-quote" on a start tag or a
// wrapping <span>) and removes "!important" from inline display declarations
// of the elements the fold hides; `refs` follow every edit.
struct QuoteMarking {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> quote;
    std::uint8_t marked = 0;
};
QuoteMarking mark_quote(std::string& output, const std::vector<TextMapPoint>& text_map,
                        const std::vector<std::uint64_t>& end_positions,
                        std::vector<InlineImageRef>& refs, const text::TextRecord& record,
                        const text::BlockRanges& block_ranges);

// The Content-ID keys (normalize_reference) of the inline images a
// conversion shows, and of those it only dropped; each set with its own hash
// key.
std::pair<message::KeySet, message::KeySet> referenced_resources(const scan::HtmlConversion& conversion);

// The display document of sanitised, style-inlined markup.
scan::HtmlConversion write_display_html(std::string_view html, std::uint8_t load_remote,
                                        std::uint8_t capture_signatures, std::uint8_t mark_quote,
                                        std::uint8_t message_mode, const BaseTextStyle& base,
                                        std::uint8_t size_images);

}  // namespace fm::mime::html

namespace fm::mime::scan {

// The one road from message HTML to a display document: the gate, the
// sanitiser, the message's style sheets, the writer; refused markup becomes
// plain text. Returns the record and the body style the input's style sheets
// give html and body (empty when it has no "<style").
std::pair<HtmlConversion, std::string> convert_html(std::string_view html, std::uint8_t load_remote,
                                                    std::uint8_t capture_signatures,
                                                    std::uint8_t mark_quote, std::uint8_t message_mode,
                                                    std::uint8_t keep_rules, std::uint8_t size_images);

// For the reader: quote marking and image sizing on, plus the body style and
// the document mode of the input.
HtmlConversion convert_html_for_display(std::string_view html, std::uint8_t load_remote,
                                        std::uint8_t keep_rules);
// For message parsing and extraction.
HtmlConversion convert_html_for_message(std::string_view html, std::uint8_t load_remote,
                                        std::uint8_t message_mode);
// Every option off.
HtmlConversion convert_html_plain(std::string_view html);

}  // namespace fm::mime::scan

namespace fm::mime::message {

// The Content-IDs of the images a rich text shows from inline parts: "<"
// and ">" trimmed at both ends, ASCII lower-cased.
KeySet rich_text_image_refs(const text::TextRecord& rich_text);

}  // namespace fm::mime::message

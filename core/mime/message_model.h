// The core's model of one stored message (`ParsedMessage`: headers, preview,
// text, the HTML document, rich text, links, quote span, attachments, body
// kind) and the lighter extraction forms built from the same single parse:
// the message's plain text, its listed parts and inline images, the decoded
// bytes of wanted parts, and its links with the listings of its archives.
//
// The HTML of a body goes through the one conversion pass (display.h); its
// record is read here through the model's own names: the document section
// (`HtmlDocument`), the text record with its block ranges (`RichText`), the
// link list and the quote finder's figures.
//
// Pure functions; any thread. Every result is owned by the caller; nothing is
// kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/archive.h"
#include "mime/display.h"
#include "mime/html.h"
#include "mime/message.h"
#include "mime/plain_text.h"
#include "mime/text_record.h"

namespace fm::mime::message {

// The document type declaration the display template writes, so that the
// web view renders in the mode the message's own DOCTYPE asked for.
enum class Doctype : std::uint8_t { None = 0, XhtmlTransitional = 1, Html5 = 2 };

// The HTML document section of a conversion.
struct HtmlDocument {
    std::string html;  // the content to put inside the body element
    std::optional<std::string> body_style;
    std::optional<std::string> style_sheet;
    bool dark_ready = false;
    std::uint32_t remote_images = 0;
    bool has_quote = false;
    Doctype doctype = Doctype::None;
    friend bool operator==(const HtmlDocument&, const HtmlDocument&) = default;
};

// A body's attributed text with the byte range of each of its blocks.
struct RichText {
    text::TextRecord record;
    text::BlockRanges block_ranges;
};

// Where the quoted earlier message lies in the body, in UTF-16 units of the
// rich text: the quote finder's start and the length of the quote's head,
// as the finder gives them.
struct QuoteSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const QuoteSpan&, const QuoteSpan&) = default;
};

struct ParsedMessage {
    MessageHeaders headers;
    std::string preview;
    std::optional<std::string> text;
    std::optional<HtmlDocument> html_document;  // only with an HTML body
    std::optional<RichText> rich_text;          // plain and simple HTML bodies
    std::vector<html::LinkRecord> links;
    std::vector<AttachmentInfo> attachments;
    std::vector<std::string> unreferenced_part_types;
    bool has_unreferenced_parts = false;
    std::optional<QuoteSpan> quote_span;
    bool has_attachments = false;
    BodyKind body_kind = BodyKind::Plain;
};

// The model of a raw source; the empty model when it cannot be parsed.
ParsedMessage parse(std::string_view raw);

// What the reader decides for an HTML body.
struct DisplayOptions {
    bool allow_remote = false;  // remote content may be shown
    bool full_layout = false;   // the message's own layout stays
};

// `parse` with the reader's extra work: the display conversion, inline
// images embedded into full HTML, the quote of plain bodies.
ParsedMessage parse_for_display(std::string_view raw, bool allow_remote, bool full_layout = false);
// The same over a message the caller parsed already, with its headers;
// `options` is asked once, and only when the message has an HTML body (the
// reader reads the sender facts that decide it in between).
ParsedMessage parse_for_display(const Message& message, MessageHeaders headers,
                                const std::function<DisplayOptions()>& options);

// ---- extraction ----

struct ExtractedAttachment {
    std::string part_id;
    std::string mime_type;
    std::optional<std::string> filename;
    friend bool operator==(const ExtractedAttachment&, const ExtractedAttachment&) = default;
};

struct ExtractedPart {
    std::string part_id;
    std::optional<std::string> filename;
    std::string mime_type;
    std::uint64_t size = 0;  // decoded
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;  // width, height
    bool is_inline = false;  // an inline image of the body
    bool image = false;
    friend bool operator==(const ExtractedPart&, const ExtractedPart&) = default;
};

struct ExtractionResult {
    std::string text;  // empty when the message has none
    std::vector<ExtractedAttachment> attachments;
    std::vector<ExtractedPart> parts;
    hidden::HiddenReasons hidden_flags = 0;  // only with the hidden check
    // One per wanted identifier, in request order; empty for the forms that
    // ask for none.
    std::vector<std::optional<std::string>> wanted;
};

// One parse: the text, the listed parts and the decoded bytes of `wanted`
// (only the first of equal requests is answered). With `hidden_check` an
// HTML-only body is scanned a second time for hidden content.
ExtractionResult extract(std::string_view raw, const std::vector<std::string>& wanted,
                         bool hidden_check);
ExtractionResult extract_checked(std::string_view raw);
ExtractionResult extract_with_parts(std::string_view raw, const std::vector<std::string>& wanted);
// The text-oriented view: a multipart/alternative message without
// Content-IDs takes its text part and never converts its HTML.
ExtractionResult extract_text(std::string_view raw);

// A declared media type ("type/subtype", or a bare type) and bytes that
// make an image the reader can show inline.
bool is_displayable_image(std::string_view media_type, std::string_view bytes);

// The model's links, and one entry per attachment with the listing of the
// archives among them (the source is parsed at most once more, and only
// when an archive needs its bytes).
std::pair<std::vector<html::LinkRecord>, std::vector<archive::AttachmentEntry>> links_and_archives(
    const ParsedMessage& message, std::string_view raw);

}  // namespace fm::mime::message

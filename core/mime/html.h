// Small operations on message HTML shared by the display conversion, the
// message model, compose and the store: reading start tags without a parser,
// turning cid: images into data: addresses, recovering the <body> style that
// the sanitiser removes, the document mode of a DOCTYPE, link records, the
// public-address test for remote images, attribute writing, and the token
// sinks that list cid: images and find the body tag.
//
// Pure functions of their arguments; any thread. A sink or prefix scan
// belongs to one caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/keyed_hash.h"
#include "html/buffer_queue.h"
#include "html/tokenizer.h"

namespace fm::mime::html {

// Text that is either the caller's input, unchanged, or a new string.
class MaybeRewritten {
  public:
    static MaybeRewritten unchanged(std::string_view input) { return MaybeRewritten(input); }
    static MaybeRewritten rewritten(std::string text) { return MaybeRewritten(std::move(text)); }

    bool changed() const { return owned_.has_value(); }
    std::string_view view() const { return owned_ ? std::string_view(*owned_) : input_; }
    std::string to_string() && { return owned_ ? std::move(*owned_) : std::string(input_); }

  private:
    explicit MaybeRewritten(std::string_view input) : input_(input) {}
    explicit MaybeRewritten(std::string text) : owned_(std::move(text)) {}
    std::string_view input_;
    std::optional<std::string> owned_;
};

// ---- references and start tags ----

// The key under which a cid: reference or Content-ID is compared: trimmed of
// White_Space, percent-decoded, invalid UTF-8 replaced, ASCII lower-cased.
std::string normalize_reference(std::string_view reference);

struct StartTagScan {
    std::optional<std::string_view> src;  // the first valid-UTF-8 src value
    std::string_view name;                // as written
    std::uint64_t end = 0;                // just after the ">"
    std::uint64_t src_start = 0;          // where the src value begins
    bool closing = false;                 // "</"
    std::uint8_t kind = kNoTag;

    static constexpr std::uint8_t kOtherTag = 0;
    static constexpr std::uint8_t kImgStartTag = 1;
    static constexpr std::uint8_t kNoTag = 2;
};

// Reads the tag at `position` (a "<") without looking at or beyond `bound`
// (the text's end by default): kNoTag when no tag starts there or it does not
// end before the bound.
StartTagScan scan_start_tag(std::string_view text, std::uint64_t position,
                            std::uint64_t bound = UINT64_MAX);

// Searches for a start tag is limited to the start of a document: <body> and
// DOCTYPE are there, and a message cannot make us scan megabytes for them.
inline constexpr std::size_t kStartTagSearchBytes = 65536;

// The first "<" within the first kStartTagSearchBytes (cut back to a
// character boundary) where `pattern` ("<body", "<!doctype") follows, ASCII
// case ignored, followed by white space, "/" or ">".
std::optional<std::size_t> find_start_tag(std::string_view html, std::string_view pattern);

// ---- inline cid: images ----

struct InlinePart {
    std::string_view content_id;
    std::string_view content_type;  // "image/png"
    std::string_view data;          // decoded bytes
};

// Every <img src="cid:..."> naming one of `parts` becomes a data: address,
// within the inline-image budget; the input itself when nothing changed.
MaybeRewritten inline_cid_images(std::string_view html, std::span<const InlinePart> parts);

// ---- entities and the body style ----

// "&quot;", "&lt;", "&gt;", "&nbsp;" and then "&amp;" decoded: one level of
// what this program writes; the input itself when it holds no "&".
MaybeRewritten decode_entities(std::string_view text);

// A document's <body> is looked for in this much of it, and a tag that began
// there may end in the next kBodyTagOverrunBytes.
inline constexpr std::size_t kBodyTagOverrunBytes = 8192;

// The filtered declarations of `style_text` and the <body> tag's bgcolor,
// text and style attributes; none when nothing survives the filter.
std::optional<std::string> extract_body_style(std::string_view html, std::string_view style_text);

// ---- document mode ----

inline constexpr std::uint8_t kQuirks = 0;
inline constexpr std::uint8_t kLimitedQuirks = 1;
inline constexpr std::uint8_t kNoQuirks = 2;

// The compatibility mode the document's own DOCTYPE asks for.
std::uint8_t document_mode(std::string_view html);

// ---- links and public addresses ----

struct LinkRecord {
    std::string target;  // trimmed, otherwise as written
    std::string scheme;  // lower case; "mailto" for mail links
    std::string text;    // filled by the caller
    std::optional<std::string> host;         // lower case, absolute URLs with a host
    std::optional<std::string> mail_domain;  // mail links: the first address's domain
    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

LinkRecord link_record(std::string_view target);

// Would loading `address` fetch from the public internet: http(s), no
// credentials, and a host outside private, local and reserved ranges.
bool is_remote_http_url(std::string_view address);

// The public-IPv4 rule of is_remote_http_url on four bytes, in address order.
bool is_public_ipv4(std::uint32_t address);
bool is_public_ipv6(const std::array<std::uint8_t, 16>& address);

// ---- attribute writing ----

// `"`, `&` and U+00A0 escaped, per Unicode scalar (a combining mark after one
// does not protect it); "<" and ">" stay.
void escape_attribute_value(std::string& out, std::string_view value);
// ` name="value"`; the caller passes only names it has checked.
void write_attribute(std::string& out, std::string_view name, std::string_view value);

// ---- token sinks ----

// How a newly opened SVG or MathML element treats the markup inside it.
enum class Integration : std::uint8_t { Plain = 0, Html = 1, MathMlText = 2, Annotation = 3 };

Integration foreign_entry(const fm::html::Tag& tag, bool mathml);

// Lists the normalized keys of the cid: sources of img elements, each once,
// in order of first occurrence.
class CidReferenceSink : public fm::html::TokenSink {
  public:
    fm::html::SinkAnswer process_token(fm::html::Token& token) override;
    std::vector<std::string> keys;

  private:
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> seen_;
};

// The keys of the cid: images of a document; empty without "cid:".
std::vector<std::string> cid_references(std::string_view html);

// Finds the body start tag (pausing there), or in capture mode the first tag
// of a piece of HTML, making the tokenizer's raw-text switches itself and
// tracking open SVG and MathML elements as tree construction would.
// Also the element-tracking sink of the prefix scan, whose probe mode is the
// capture mode.
class BodyTagSink : public fm::html::TokenSink {
  public:
    struct ForeignEntry {
        std::string name;
        Integration integration = Integration::Plain;
        bool mathml = false;  // else SVG
    };

    fm::html::SinkAnswer process_token(fm::html::Token& token) override;
    bool adjusted_current_node_is_foreign() override { return !foreign.empty(); }

    std::vector<ForeignEntry> foreign;
    std::optional<fm::html::Tag> body_tag;
    bool capture = false;
    std::optional<fm::html::Tag> first_tag;
    bool other_token_seen = false;

  private:
    fm::html::SinkAnswer as_html(const fm::html::Tag& tag);
};

// The tokenizer over a prefix of a document, with its sink and queue, left
// open for the caller to feed more. Built in place: the tokenizer holds its
// sink by reference.
class PrefixScan {
  public:
    // `cut` at most html.size(), on a character boundary.
    PrefixScan(std::string_view html, std::size_t cut);
    PrefixScan(const PrefixScan&) = delete;
    PrefixScan& operator=(const PrefixScan&) = delete;

    // Queues more input and feeds it.
    fm::html::FeedResult feed(std::string_view more);

    BodyTagSink sink;

  private:
    fm::html::BufferQueue queue_;
    fm::html::Tokenizer tokenizer_;
};

// Whether "<p>" after html[0, cut) is read as a start tag: a cut at a clean
// token boundary, not inside a tag, attribute value or comment.
bool start_tag_follows(std::string_view html, std::size_t cut);

}  // namespace fm::mime::html

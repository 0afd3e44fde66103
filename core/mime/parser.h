// The MIME message parser: raw RFC 5322 source in, a flat list of parts out.
//
// Index 0 of the part list is the message itself; a multipart part names its
// children by index, in order. Part bodies stay slices of the source until a
// caller asks for them decoded, so a parse costs one pass over the headers
// and one over each multipart body. Entities are cut by the shared splitter
// (splitter.h), the same one the quick part walk uses, so both give the same
// parts the same identifiers.
//
// A multipart whose body holds no delimiter line of its boundary (or that has
// no boundary) is read as one untyped text part when it holds anything but
// blanks, so that mail with a broken boundary still shows its text; an empty
// one is a multipart without children.
//
// A part whose body is itself a message (message/rfc822) is parsed into a
// nested `Message` while the nesting budget lasts (transfer encoding removed
// first); deeper ones stay binary parts. Header fields keep the byte offsets
// of their values in the source they were read from.
//
// A `Message` borrows the caller's bytes: they must outlive it. Nested
// messages decoded from Base64 or quoted-printable own their bytes. Parsed
// messages are immutable; any thread may read one, and `parse` may run on
// any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/fields.h"

namespace fm::mime {

// Levels of nested messages parsed below the top one.
inline constexpr int kNestingBudget = 3;
// Multiparts nested deeper than this are binary parts: a message of 100,000
// nested multiparts would otherwise be split 100,000 times over.
inline constexpr std::size_t kMaxMultipartDepth = 64;
// Parts per parse, the parts of nested messages included; the rest are
// dropped. Nested messages must share it: each could otherwise hold as many
// parts again, and a message of nested messages of tiny parts would cost
// far more memory in part records than its own size.
inline constexpr std::size_t kMaxParts = 20000;
// Header fields kept per entity; a header of millions of tiny fields keeps
// the first ones.
inline constexpr std::size_t kMaxHeaderFields = 4000;

struct HeaderField {
    std::string_view name;        // as written, trimmed of ASCII blanks
    std::size_t value_start = 0;  // offsets of the value in the source
    std::size_t value_end = 0;    // the value ends before its final line break
};

enum class PartKind : std::uint8_t { Text, Html, Binary, InlineBinary, Message, Multipart };

class Message;

struct Part {
    std::vector<HeaderField> fields;
    PartKind kind = PartKind::Binary;
    std::vector<std::uint32_t> children;  // Multipart only
    std::size_t body_start = 0;           // the raw body in the source
    std::size_t body_end = 0;
    // Lower case "type/subtype" as the splitter reads it (the quick walk reads
    // the same); empty without Content-Type.
    std::string media_type;
    std::string transfer_encoding;  // lower case
    std::optional<ContentType> content_type;
    std::optional<ContentType> content_disposition;  // `subtype` never set
    std::optional<std::string> content_id;           // trimmed value as written
    std::unique_ptr<Message> nested;                 // Message kind only
};

class Message {
  public:
    Message() = default;
    Message(Message&&) noexcept = default;
    Message& operator=(Message&&) noexcept = default;

    std::string_view raw() const { return raw_; }
    const std::vector<Part>& parts() const { return parts_; }
    // The parts that form the text body and the HTML body. Our choice: in
    // multipart/alternative the last text/plain alternative and the last HTML
    // one; in multipart/related its root (the "start" part or the first); in
    // every other multipart the inline text and HTML parts in order. Parts
    // with the disposition "attachment" are never body parts.
    const std::vector<std::uint32_t>& text_body() const { return text_body_; }
    const std::vector<std::uint32_t>& html_body() const { return html_body_; }

    // The value bytes of a field, or nullopt when its offsets are unusable.
    std::optional<std::string_view> field_value(const HeaderField& field) const;
    // The raw body of a part (transfer encoding still applied).
    std::string_view body(const Part& part) const;
    // Body bytes with the transfer encoding removed (lenient decoders).
    std::string decoded_bytes(const Part& part) const;
    // Text and HTML parts: decoded bytes converted from the declared charset.
    std::string decoded_text(const Part& part) const;
    // Decoded body length; for a nested message the length of its source.
    std::uint64_t decoded_length(const Part& part) const;

    // Parsed values of the last occurrence of a field of the top-level part;
    // nullopt when the field is absent.
    std::optional<std::vector<Mailbox>> addresses(std::string_view field_name) const;
    std::optional<DateTime> date() const;
    std::optional<std::string> subject() const;
    std::optional<std::string> message_id() const;

  private:
    friend std::optional<Message> parse_nested(std::shared_ptr<const std::string> owned,
                                               std::string_view raw, int budget,
                                               std::size_t& parts_left);
    const HeaderField* last_field(std::string_view name) const;

    std::shared_ptr<const std::string> owned_;  // set for decoded nested messages
    std::string_view raw_;
    std::vector<Part> parts_;
    std::vector<std::uint32_t> text_body_;
    std::vector<std::uint32_t> html_body_;
};

// nullopt only for an empty source. `budget` is the number of nested message
// levels to parse (the core passes kNestingBudget).
std::optional<Message> parse(std::string_view raw, int budget = kNestingBudget);

// `parse` over bytes that the message keeps alive itself (`owned` may be
// null when `raw` is borrowed).
std::optional<Message> parse_source(std::shared_ptr<const std::string> owned, std::string_view raw,
                                    int budget);

}  // namespace fm::mime

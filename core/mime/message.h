// The message model's header fields, addresses, part identifiers and
// attachment records, read from a parsed message (parser.h).
//
// Two sources on purpose: raw lookups of header fields take the first
// occurrence of a field (unfolded UTF-8 of the bytes as stored), while the
// parser's accessors (addresses, date, the plain subject) take the last.
//
// Pure functions; any thread. Results are owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"
#include "mime/parser.h"

namespace fm::mime::message {

struct MessageAddress {
    std::optional<std::string> name;  // absent when empty
    std::string address;              // trimmed, case kept; empty only with a name
    friend bool operator==(const MessageAddress&, const MessageAddress&) = default;
};

struct MessageHeaders {
    std::optional<std::string> message_id;
    std::vector<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> subject;
    std::optional<std::int64_t> date;  // seconds since 1970, UTC
    std::vector<MessageAddress> from;
    std::vector<MessageAddress> to;
    std::vector<MessageAddress> cc;
    std::vector<MessageAddress> bcc;
    std::vector<MessageAddress> reply_to;
    std::optional<std::string> list_id;
    std::vector<std::string> list_unsubscribe;
    std::optional<std::string> list_unsubscribe_post;
    std::vector<std::string> authentication_results;
    std::vector<std::string> delivered_to;
    friend bool operator==(const MessageHeaders&, const MessageHeaders&) = default;
};

// How the body is shown; the number is stored.
enum class BodyKind : std::uint8_t { Plain = 0, SimpleHtml = 1, Html = 2 };

struct PartId {
    std::uint32_t index = 0;  // in the parser's flat part list
    std::string id;           // "1", "2.1", ...
    friend bool operator==(const PartId&, const PartId&) = default;
};

struct AttachmentInfo {
    std::string part_id;
    std::optional<std::string> filename;
    std::string mime_type;                  // lower case
    std::optional<std::string> content_id;  // case kept, no angle brackets
    std::uint64_t size = 0;                 // decoded length
    bool attachment = true;                 // false: an image the body shows inline
    friend bool operator==(const AttachmentInfo&, const AttachmentInfo&) = default;
};

struct AttachmentRecord {
    std::uint32_t part_index = 0;
    AttachmentInfo info;
};

// A reference to a resource inside an HTML document: its byte span and text.
struct ResourceReference {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// Keys such as Content-IDs come from the message: hashed with a secret key
// (each set may be given its own, fresh_hash_key()).
using KeySet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

// Decoded images embedded into one document at most; beyond it references
// stay content-id references (Base64 makes the document a third larger).
inline constexpr std::uint64_t kInlineImageBudget = 16 * 1024 * 1024;

MessageHeaders read_headers(const Message& message);
std::string unfold_header_value(std::string_view text);
std::optional<std::string> normalize_list_id(std::string_view text);
std::vector<MessageAddress> convert_addresses(const std::optional<std::vector<Mailbox>>& value);
// The next entry of `entries` from `position` that gives an address; the
// position moves past it.
std::optional<MessageAddress> next_address(const std::vector<Mailbox>& entries,
                                           std::size_t& position);
bool has_visible_text(std::string_view text);

// The next raw value of a field named `name` (ASCII case ignored) among the
// part's fields from `position`, unfolded and as UTF-8; the position moves
// past the returned field.
std::optional<std::string> next_header_value(const Message& message, const Part& part,
                                             std::size_t& position, std::string_view name);
// Raw values of every occurrence, and of the first one.
std::vector<std::string> raw_header_values(const Message& message, std::string_view name);
std::optional<std::string> raw_header_value(const Message& message, std::string_view name);

// Leaves in document order with their identifiers.
std::vector<PartId> part_ids(const Message& message);

// Part identifier -> index in the flat part list, for every leaf; built in
// one walk. Identifiers come from the message's structure: keyed hashing.
using PartIndex = std::unordered_map<std::string, std::uint32_t, KeyedHash, std::equal_to<>>;
PartIndex part_index(const Message& message);

// The header block of a raw message: up to and including its first empty
// line (only LF, or only CR LF); the whole length when there is none; 0 for
// empty input.
std::size_t header_block_len(std::string_view raw);
// The offset just past the first empty line, or none.
std::optional<std::size_t> header_end(std::string_view raw);

std::vector<AttachmentRecord> attachment_records(const Message& message,
                                                 const std::vector<std::uint8_t>& used_parts,
                                                 const KeySet& content_id_refs,
                                                 const KeySet& other_refs, bool full_html);

// The media types of records the rich text does not show, and whether any.
std::pair<std::vector<std::string>, bool> attachment_types(
    const Message& message, const std::vector<AttachmentRecord>& records,
    const KeySet& rich_text_image_refs);

// Replaces content-id references of inline images by data: URIs.
void embed_inline_images(const Message& message, std::string& document,
                         const std::vector<ResourceReference>& references);

// The decoded bytes of the leaf with exactly this identifier (full parse).
std::optional<std::string> part_by_id(std::string_view raw, std::string_view part_id);
// The same for several identifiers with one parse.
std::vector<std::optional<std::string>> parts_by_ids(std::string_view raw,
                                                     const std::vector<std::string>& part_ids);

// A List-Unsubscribe-Post field that asks for one-click unsubscribing.
bool has_one_click_unsubscribe(const MessageHeaders& headers);

// The text the display conversion extracts from the message's HTML body
// parts (joined without separator) and its simple-document flag; none for a
// message without HTML or whose HTML the gate turns into plain text.
std::optional<std::pair<std::string, bool>> html_body_text(std::string_view raw);

}  // namespace fm::mime::message

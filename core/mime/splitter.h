// The entity splitter shared by the full parse and the quick part walk: the
// end of a header block, the two header fields that decide an entity's shape
// (media type with its boundary, transfer encoding), and the cutting of a
// multipart body at its delimiter lines. Because both walks cut entities with
// these same functions, they number the same parts the same way.
//
// Pure functions over borrowed bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm::mime {

// A multipart body with more parts than this keeps only the first ones: a
// hostile message of tiny parts would otherwise cost far more memory in part
// records than its own size.
inline constexpr std::size_t kMaxPartsPerMultipart = 10000;

// An entity cut into its header block and body. `body_offset` is the offset
// of the body within the entity.
struct HeaderBlock {
    std::string_view header;
    std::string_view body;
    std::size_t body_offset = 0;
};

// The header block ends at the entity's first line that is exactly CRLF or
// exactly LF, which is left out of both; or, where the blank line is missing,
// at the first line that is neither a field ("name:") nor a continuation,
// which starts the body. An mbox "From " line on top counts as header.
// Without either the whole entity is header and the body is empty.
HeaderBlock split_header_block(std::string_view entity);

// One part of a multipart body: offset and length within that body.
struct PartSpan {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const PartSpan&, const PartSpan&) = default;
};

// Cuts a multipart body at the delimiter lines of `boundary` (RFC 2046): the
// preamble and epilogue are dropped, each part loses the one line break
// before the next delimiter, and a last part without a closing delimiter runs
// to the end. nullopt when the body holds no delimiter line at all.
std::optional<std::vector<PartSpan>> split_multipart(std::string_view body,
                                                     std::string_view boundary);

namespace extract {

// What the quick walk reads of an entity's header block.
struct PartHeaders {
    std::string media_type;               // lower case; empty without a usable Content-Type
    std::string transfer_encoding;        // lower case; empty when absent
    std::optional<std::string> boundary;  // as written
};

PartHeaders parse_part_headers(std::string_view header_block);

}  // namespace extract
}  // namespace fm::mime

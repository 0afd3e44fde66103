// The reader's raw texts of a stored message: the source for the source
// window and the header block for the headers window. Both are bounded
// whatever the message's size, turn CR LF into LF and never fail on bad
// encodings. Blocking: run on a blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ffi/view_records.h"

namespace fm::store {
class Store;
}

namespace fm::ffi::source {

// Most bytes of a source turned into text.
inline constexpr std::uint64_t kSourceLimit = 2'097'152;
// A cut moves back to a line feed only at or beyond this index.
inline constexpr std::uint64_t kLateLineBreak = 1'048'576;

// The shown text of a source prefix: `bytes` holds at most kSourceLimit
// bytes of a source of `total` bytes.
FfiRawSource source_text(std::span<const std::uint8_t> bytes, std::uint64_t total);

// None when the message exists but no source is stored; not_found "message"
// when no message has the id.
Expected<std::optional<FfiRawSource>> raw_source(const store::Store& store, std::int64_t message_id);

}  // namespace fm::ffi::source

namespace fm::ffi::headers {

// Most bytes of header lines turned into text.
inline constexpr std::uint64_t kHeaderLimit = 262'144;

// Whole lines of a header block up to kHeaderLimit bytes (line ends counted),
// each followed by LF; ends at the first empty line. A line that is not
// UTF-8 is read as ISO-8859-1.
FfiRawHeaders header_text(std::string_view bytes);

// None when the message exists but no source is stored; not_found "message"
// when no message has the id.
Expected<std::optional<FfiRawHeaders>> raw_headers(const store::Store& store, std::int64_t message_id);

}  // namespace fm::ffi::headers

// RFC 2047 encoded words in header values, decoded leniently: whatever is not
// a well-formed word in a known charset stays literal text, and a value with
// no decodable word answers nullopt so that the caller keeps its raw copy.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace fm::mime::words {

// Encoded text longer than this is not taken as a word: no real encoder
// writes one, and it bounds the buffer of a single word.
inline constexpr std::size_t kMaxEncodedText = 4096;
inline constexpr std::size_t kMaxCharsetToken = 40;

std::optional<std::string> decode_encoded_words(std::string_view value);

// Some text of the list equals `name` with ASCII case ignored.
bool contains_ignoring_case(std::span<const std::string> texts, std::string_view name);

// "utf8", "utf-8" and "us-ascii" give UTF-8 (invalid sequences become
// U+FFFD); every other name goes through the charset table.
std::optional<encoding::Encoding> charset_decoder(std::string_view charset);

// Literal text appended as UTF-8 (U+FFFD for invalid sequences), CR and LF
// left out.
void push_unfolded(std::string& out, std::string_view bytes);

// The decoded bytes of adjacent words of one charset, waiting to be turned
// into text so that a character split between two words decodes whole.
struct PendingRun {
    std::string_view charset;
    encoding::Encoding decoder = encoding::Encoding::Utf8;
    std::string bytes;
    bool active = false;
};

// Decodes the run into `out`: directional formatting characters (U+202A to
// U+202E, U+2066 to U+2069) are dropped and control characters become one
// space, since a decoded header must not reorder or break the text around it.
void flush_pending(PendingRun& run, std::string& out);

}  // namespace fm::mime::words

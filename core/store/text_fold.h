// Unicode text helpers of the store: full lower-casing and white-space
// trimming with ICU (SQLite's lower() and trim() handle ASCII only), and the
// decoding of stored header texts that still hold RFC 2047 encoded words.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fm::store {

// Full Unicode lower-casing (root locale) of UTF-8 text. Invalid UTF-8 comes
// back with U+FFFD in place of the bad bytes.
std::string unicode_lower(std::string_view utf8);
// Removes Unicode white space from both ends.
std::string_view unicode_trim(std::string_view utf8);

// Decodes RFC 2047 encoded words. When at least one word decodes, the result
// is trimmed of Unicode white space; otherwise the input comes back as it was.
std::string decode_header_words(std::string_view text);

// Splits a mailbox path at its delimiter (when it has one) and at "/", trims
// and lower-cases every piece and drops empty ones.
std::vector<std::string> mailbox_path_components(std::string_view path, std::string_view delimiter);

}  // namespace fm::store

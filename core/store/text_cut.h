// Cutting store texts for display and audit by characters (Unicode scalar
// values), never bytes, so a cut never splits a character. Bytes that are not
// valid UTF-8 count as one character each.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fm::store {

// The first n characters.
std::string cut_chars(std::string_view text, std::size_t n);
// The first n characters that are not control characters (U+0000 to U+001F,
// U+007F to U+009F); the controls are dropped and not counted.
std::string cut_printable_chars(std::string_view text, std::size_t n);

}  // namespace fm::store

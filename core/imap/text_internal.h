// Small byte and text helpers shared by the IMAP client's readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "encoding/encoding.h"

namespace fm::imap {

inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

using fm::text::ascii_lower;
using fm::text::ascii_upper;
using fm::text::iequals;
using fm::text::istarts_with;

// TAB, LF, FF, CR and SP at both ends.
inline std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

using fm::encoding::is_valid_utf8;

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD: servers
// send raw 8-bit bytes in names and texts, and we hand on only valid text.
inline std::string to_text_lossy(std::string_view bytes) {
    return fm::encoding::decode(fm::encoding::Encoding::Utf8, bytes);
}

// Decimal u32/u64 with an optional leading "+", digits only; none otherwise.
bool parse_u32(std::string_view s, std::uint32_t& out);
bool parse_u64(std::string_view s, std::uint64_t& out);

}  // namespace fm::imap

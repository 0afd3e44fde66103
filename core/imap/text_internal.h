// Small byte and text helpers shared by the IMAP client's readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fm::imap {

inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

inline std::string to_ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}
inline std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// TAB, LF, FF, CR and SP at both ends.
inline std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Unicode White_Space (ASCII and the encoded non-ASCII ones) at both ends.
std::string_view trim_unicode_space(std::string_view s);

bool is_valid_utf8(std::string_view s);
// UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);
// Appends one scalar value as UTF-8.
void append_utf8(char32_t cp, std::string& out);

// Decimal u32/u64 with an optional leading "+", digits only; none otherwise.
bool parse_u32(std::string_view s, std::uint32_t& out);
bool parse_u64(std::string_view s, std::uint64_t& out);

}  // namespace fm::imap

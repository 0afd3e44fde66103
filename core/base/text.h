// Small text routines shared by the modules of the core: capability lists,
// message identifiers and words taken from mail.
//
// Pure functions of their arguments; any thread may call them. "Upper-case"
// here means the ASCII letters a to z only; every other byte stays as it is,
// so UTF-8 passes through unchanged.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fm::text {

// Every capability upper-cased, sorted by byte order, each one once. IMAP
// servers announce capabilities in any case and order; we compare them in this
// form.
std::vector<std::string> normalize_capabilities(std::vector<std::string> capabilities);

// An upper-cased copy of each text, in the same order.
std::vector<std::string> upper_all(std::span<const std::string> texts);

// The text without every "<" and ">" at its start and its end; inner ones stay.
// Message identifiers are compared in this form. The result views `text`.
std::string_view trim_angle_brackets(std::string_view text);

// The text without the punctuation ! " ' ( ) * , . : ; < > ? [ ] and the
// guillemets and typographic quotes (U+00AB, U+00BB, U+2018, U+2019, U+201C,
// U+201D) at both ends. Any other character, white space included, stops the
// trimming. The result views `text`.
std::string_view trim_punctuation(std::string_view text);

// The text without Unicode white space (the White_Space property) at both
// ends. Bytes that are not valid UTF-8 count as text. The result views `text`.
std::string_view trim(std::string_view text);
// The same at one end only.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// ASCII letters A to Z lowered, everything else unchanged.
std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing (ICU's root locale); ASCII text takes a fast
// path. Ill-formed UTF-8 reads as U+FFFD.
std::string unicode_lower(std::string_view utf8);
// ASCII letters a to z raised, everything else unchanged.
std::string ascii_upper(std::string_view text);

// One byte: an ASCII letter A to Z lowered, any other byte unchanged.
constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// One byte: an ASCII letter a to z raised, any other byte unchanged.
constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when both texts have the same length and are equal once their ASCII
// letters are lowered. Other bytes, UTF-8 included, must match exactly.
constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// True when `text` begins with `prefix`, ASCII letters compared as iequals.
constexpr bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The value of an ASCII hex digit (0-9, a-f, A-F), or -1 for any other
// character. Takes a code point so that bytes and decoded text both fit; a
// byte of 0x80 or above, seen through a signed char, is no digit either.
constexpr int hex_value(char32_t c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

}  // namespace fm::text

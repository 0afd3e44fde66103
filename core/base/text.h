// Small text routines shared by the modules of the core: capability lists,
// message identifiers and words taken from mail.
//
// Pure functions of their arguments; any thread may call them. "Upper-case"
// here means the ASCII letters a to z only; every other byte stays as it is,
// so UTF-8 passes through unchanged.
#pragma once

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

// ASCII letters A to Z lowered, everything else unchanged.
std::string ascii_lower(std::string_view text);
// ASCII letters a to z raised, everything else unchanged.
std::string ascii_upper(std::string_view text);

}  // namespace fm::text

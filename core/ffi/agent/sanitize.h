// Hidden characters in text that leaves for an AI client or is shown to the
// user about one: control characters, bidirectional embeddings and overrides,
// zero-width and other format characters, variation selectors, tag
// characters. "Reveal" replaces each by a visible notation ("⟦U+202E⟧") where
// a person must see exactly what is there; "strip" removes and counts them in
// text sent to agents. Characters that are only invisible inside a legitimate
// sequence (the joiner of an emoji family, a presentation selector after an
// emoji base, the non-joiner between Persian or Indic letters) stay.
//
// Pure functions; any thread. Input may be hostile and need not be valid
// UTF-8: an invalid byte is read as U+FFFD (which is not hidden) and written
// back as U+FFFD only where a text is rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace fm::ffi::agent::sanitize {

// Longest string kept in the details of a tool error, in bytes.
inline constexpr std::size_t kMaxErrorDetailBytes = 512;

// Membership in the table of hidden code points.
bool is_hidden_char(char32_t c);
// Characters that strip turns into a line feed (U+000B, U+000C, U+0085,
// U+2028, U+2029).
bool is_line_break(char32_t c);
// Characters that may carry an emoji presentation.
bool is_emoji_base(char32_t c);
// A letter of a joining script (Arabic, Syriac, Thaana, Indic, Myanmar,
// Khmer, Arabic presentation forms) that is neither hidden, White_Space nor
// Numeric.
bool is_joining_letter(char32_t c);

// Whether the character at `index` is to be treated as hidden in its context
// (the joiners and presentation selectors depend on their neighbours).
bool hidden_at(std::span<const char32_t> text, std::size_t index);

struct Revealed {
    std::string text;
    bool found = false;  // at least one character was replaced
};
// Each hidden character becomes "⟦U+" + at least four upper-case hex digits + "⟧".
Revealed reveal_hidden_chars(std::string_view text);

struct Stripped {
    std::string text;
    std::uint32_t removed = 0;  // saturates at 4294967295
};
// Each hidden character is removed and counted; line breaks become LF (and
// count when they are themselves hidden: U+000B, U+000C, U+0085, CR).
Stripped strip_hidden_chars(std::string_view text);

// Reveal, and also U+2028 and U+2029; the string is replaced only when
// something changed. Answers whether it did.
bool reveal_in_place(std::string& text);

// Strips every string of a tool error's detail value (arrays element by
// element, objects value by value) and cuts it to kMaxErrorDetailBytes at a
// character boundary; other values stay.
void sanitize_error_details(nlohmann::json& value);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace fm::ffi::agent::sanitize

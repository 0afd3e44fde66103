// Base64 with the standard alphabet (RFC 4648) and "=" padding: the project's
// one encoder, and a strict decoder for stored and exchanged texts, which
// must be in canonical form.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fm::base64 {

std::string encode(std::string_view bytes);
// The same appended to `out` (no line breaks).
void encode_append(std::string& out, std::string_view bytes);

// The decoded bytes, or none unless the text is canonical: a multiple of four
// characters, padding exactly where the length needs it, zero bits after the
// last byte, and nothing outside the alphabet (no white space).
std::optional<std::string> decode_strict(std::string_view text);

}  // namespace fm::base64

// Transfer decodings (Base64, quoted-printable) and charset conversion of
// part bodies and header text.
//
// Two modes: the full parse is lenient, because a reader would rather see a
// slightly damaged attachment than nothing; the quick part walk is strict,
// because a miss there only sends the caller to the full parse.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace fm::mime {

enum class DecodeMode : bool { Lenient, Strict };

// Base64 (RFC 4648 alphabet). White space is skipped in both modes. Strict:
// "=" may only be followed by "=" and white space, any other byte outside the
// alphabet fails, and so does a lone sixth bit group at the end. Lenient:
// every byte outside the alphabet is skipped, data after padding (two
// encodings concatenated) is decoded too, and a lone group is dropped.
std::optional<std::string> decode_base64(std::string_view text, DecodeMode mode);

// Quoted-printable (RFC 2045). "=XX" with hexadecimal digits in either case
// is a byte; "=" before a line end (after optional spaces and tabs) or at the
// very end is a soft break. Strict: any other "=" fails. Lenient: it stays.
std::optional<std::string> decode_quoted_printable(std::string_view text, DecodeMode mode);

// The body after its transfer encoding (lower-case) is removed: "base64" and
// "quoted-printable" are decoded, every other value leaves the bytes as they
// are. nullopt only in strict mode.
std::optional<std::string> decode_transfer(std::string_view body, std::string_view encoding,
                                           DecodeMode mode);

// The charset table: a WHATWG label gives its encoding (so "latin1" and
// "us-ascii" name windows-1252), an unknown label none.
std::optional<encoding::Encoding> charset_encoding(std::string_view label);

// Bytes in a declared charset (or none) as UTF-8. Without a charset, with an
// unknown one and with US-ASCII, bytes that are valid UTF-8 are taken as
// UTF-8 and other bytes as windows-1252: mail labelled ASCII often carries
// UTF-8, and unlabelled 8-bit text is mostly Western European.
std::string decode_charset(std::optional<std::string_view> charset, std::string_view bytes);

// Header bytes as UTF-8: valid UTF-8 stays, anything else is read as
// windows-1252 (8-bit headers written by old clients).
std::string decode_header_bytes(std::string_view bytes);

// Bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fm::mime

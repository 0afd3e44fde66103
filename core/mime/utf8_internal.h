// UTF-8 walking shared by the files of this module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"

namespace fm::mime::detail {

// The code point at `i` and its length; a byte that starts no well-formed
// sequence reads as U+FFFD of length 1.
inline char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    len = 1;
    if (c < 0x80) return c;
    std::size_t n;
    char32_t cp;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else
        return 0xFFFD;
    if (i + n > s.size()) return 0xFFFD;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    len = n;
    return cp;
}

// The Unicode White_Space characters.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

inline bool contains_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        if (is_white_space(next_code_point(s, i, len))) return true;
        i += len;
    }
    return false;
}

// Whether `s` is well-formed UTF-8.
inline bool is_well_formed_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        if (next_code_point(s, i, len) == 0xFFFD && len == 1) return false;
        i += len;
    }
    return true;
}

// Percent-decoded bytes of `s` read as UTF-8, invalid sequences replaced.
inline std::string percent_decode_utf8(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    using ::fm::text::hex_value;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            bytes.push_back(s[i]);
        }
    }
    if (is_well_formed_utf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len;
        ::fm::text::append_utf8(out, next_code_point(bytes, i, len));
        i += len;
    }
    return out;
}

}  // namespace fm::mime::detail

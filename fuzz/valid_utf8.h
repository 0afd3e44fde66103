// Fuzz input made valid UTF-8 the way message text is before it reaches the
// HTML and text code: each invalid byte becomes U+FFFD. Shared by the fuzz
// targets whose entry points take decoded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"

namespace fm::fuzz {

inline std::string valid_utf8(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t c = data[i];
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = n != 0 && i + n <= size;
        for (std::size_t k = 1; ok && k < n; ++k) ok = (data[i + k] & 0xC0) == 0x80;
        if (ok && n == 3) ok = !(c == 0xE0 && data[i + 1] < 0xA0) && !(c == 0xED && data[i + 1] > 0x9F);
        if (ok && n == 4) ok = !(c == 0xF0 && data[i + 1] < 0x90) && !(c == 0xF4 && data[i + 1] > 0x8F);
        if (!ok) {
            fm::text::append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char*>(data + i), n);
        i += n;
    }
    return out;
}

}  // namespace fm::fuzz

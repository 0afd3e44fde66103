#include "store/text_cut.h"

namespace fm::store {

namespace {

// Length of the character at s[i]: its UTF-8 sequence when well formed,
// else the one byte.
std::size_t char_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

bool is_control(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0 < 0x20 || b0 == 0x7F;
    // U+0080 to U+009F are C2 80 to C2 9F.
    return len == 2 && b0 == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

}  // namespace

std::string cut_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t kept = 0; kept < n && i < text.size(); ++kept) i += char_length(text, i);
    return std::string(text.substr(0, i));
}

std::string cut_printable_chars(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < n;) {
        const std::size_t len = char_length(text, i);
        if (!is_control(text, i, len)) {
            out.append(text.substr(i, len));
            ++kept;
        }
        i += len;
    }
    return out;
}

}  // namespace fm::store

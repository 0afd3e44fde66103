#include "imap/text_internal.h"

#include <charconv>

namespace fm::imap {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there
// (the maximal invalid prefix is then `bad` bytes long).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad, char32_t* cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        v = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char t = b(i + k);
        if (t < lo || t > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) | (t & 0x3F);
        bad = k + 1;
    }
    if (cp) *cp = v;
    return need + 1;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    while (!s.empty()) {
        std::size_t bad;
        char32_t cp;
        std::size_t n = utf8_sequence(s, 0, bad, &cp);
        if (n == 0 || !is_unicode_space(cp)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Walk back to the start of the last sequence (at most 4 bytes).
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t bad;
        char32_t cp;
        std::size_t n = utf8_sequence(s, start, bad, &cp);
        if (n == 0 || start + n != s.size() || !is_unicode_space(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        std::size_t n = utf8_sequence(s, i, bad, nullptr);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_text_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        std::size_t n = utf8_sequence(bytes, i, bad, nullptr);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {
template <typename T>
bool parse_unsigned(std::string_view s, T& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

bool parse_u32(std::string_view s, std::uint32_t& out) {
    return parse_unsigned(s, out);
}
bool parse_u64(std::string_view s, std::uint64_t& out) {
    return parse_unsigned(s, out);
}

}  // namespace fm::imap

#include "imap/utf7.h"

#include "base/utf8.h"
#include "imap/text_internal.h"

namespace fm::imap::utf7 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Next scalar value of UTF-8 text at i; invalid bytes read as U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    std::string_view rest = s.substr(i);
    auto c = static_cast<unsigned char>(rest[0]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len > rest.size() || !is_valid_utf8(rest.substr(0, len)) || (c >= 0x80 && c < 0xC2)) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(rest[k]) & 0x3F);
    i += len;
    return cp;
}

// Decodes the modified Base64 between "&" and "-"; false when invalid.
bool decode_shift(std::string_view b64, std::string& out) {
    std::uint32_t bits = 0;
    int nbits = 0;
    std::vector<char16_t> units;
    for (char c : b64) {
        int v = sextet(c);
        if (v < 0) return false;
        bits = (bits << 6) | std::uint32_t(v);
        nbits += 6;
        if (nbits >= 16) {
            nbits -= 16;
            units.push_back(char16_t((bits >> nbits) & 0xFFFF));
            bits &= (1u << nbits) - 1;
        }
    }
    if (nbits > 5 || bits != 0) return false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            fm::text::append_utf8(
                out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            fm::text::append_utf8(out, u);
        }
    }
    return true;
}

}  // namespace

void flush_shift(std::vector<char16_t>& pending, std::string& out) {
    if (pending.empty()) return;
    out.push_back('&');
    std::uint32_t bits = 0;
    int nbits = 0;
    for (char16_t u : pending) {
        bits = (bits << 16) | u;
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            out.push_back(kAlphabet[(bits >> nbits) & 0x3F]);
        }
        bits &= (1u << nbits) - 1;
    }
    if (nbits > 0) out.push_back(kAlphabet[(bits << (6 - nbits)) & 0x3F]);
    out.push_back('-');
    pending.clear();
}

std::string encode(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::vector<char16_t> pending;
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp = next_scalar(name, i);
        if (cp >= 0x20 && cp <= 0x7E) {
            flush_shift(pending, out);
            if (cp == '&')
                out.append("&-");
            else
                out.push_back(char(cp));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            pending.push_back(char16_t(0xD800 + (cp >> 10)));
            pending.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            pending.push_back(char16_t(cp));
        }
    }
    flush_shift(pending, out);
    return out;
}

std::optional<std::string> decode(std::string_view name) {
    if (name.find('&') == std::string_view::npos) return std::string(name);
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t amp = name.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(name.substr(i));
            break;
        }
        out.append(name.substr(i, amp - i));
        std::size_t dash = name.find('-', amp + 1);
        if (dash == std::string_view::npos) return std::nullopt;
        if (dash == amp + 1) {
            out.push_back('&');
        } else if (!decode_shift(name.substr(amp + 1, dash - amp - 1), out)) {
            return std::nullopt;
        }
        i = dash + 1;
    }
    return out;
}

std::string decode_or_raw(std::string_view name) {
    auto d = decode(name);
    return d ? std::move(*d) : std::string(name);
}

}  // namespace fm::imap::utf7

// UTF-8 validation and the standard's UTF-8 decoder. Valid runs are checked
// and copied in bulk; only the bytes around a fault go through the
// byte-by-byte handler, so well-formed mail costs one pass and one copy.
#include <cstring>

#include "encoding/decoder_internal.h"
#include "encoding/encoding.h"

namespace fm::encoding {
namespace detail {

namespace {
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}
}  // namespace

std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            while (i + 16 <= n) {
                std::uint64_t w1, w2;
                std::memcpy(&w1, p + i, 8);
                std::memcpy(&w2, p + i + 8, 8);
                if ((w1 | w2) & kHighBits) break;
                i += 16;
            }
            while (i < n && p[i] < 0x80) ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            if (i + 1 >= n || !is_continuation(p[i + 1])) return i;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (i + 2 >= n) return i;
            const unsigned char lower = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned char upper = b == 0xED ? 0x9F : 0xBF;
            if (p[i + 1] < lower || p[i + 1] > upper || !is_continuation(p[i + 2])) return i;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (i + 3 >= n) return i;
            const unsigned char lower = b == 0xF0 ? 0x90 : 0x80;
            const unsigned char upper = b == 0xF4 ? 0x8F : 0xBF;
            if (p[i + 1] < lower || p[i + 1] > upper || !is_continuation(p[i + 2]) ||
                !is_continuation(p[i + 3]))
                return i;
            i += 4;
        } else {
            return i;
        }
    }
    return n;
}

void decode_utf8(Decoder::State& s, std::string_view input, std::string& out, bool last) {
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t n = input.size();
    out.reserve(out.size() + n);
    std::size_t i = 0;
    while (i < n) {
        if (s.bytes_needed == 0) {
            const std::size_t k = valid_utf8_prefix(p + i, n - i);
            out.append(input.data() + i, k);
            i += k;
            if (i == n) break;
        }
        // The standard's handler, one byte at a time, until the fault is past.
        const unsigned char byte = p[i];
        if (s.bytes_needed == 0) {
            ++i;
            if (byte >= 0xC2 && byte <= 0xDF) {
                s.bytes_needed = 1;
                s.code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) s.lower = 0xA0;
                if (byte == 0xED) s.upper = 0x9F;
                s.bytes_needed = 2;
                s.code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) s.lower = 0x90;
                if (byte == 0xF4) s.upper = 0x8F;
                s.bytes_needed = 3;
                s.code_point = byte & 0x7;
            } else {
                append_utf8(out, kReplacementCharacter);
            }
            continue;
        }
        if (byte < s.lower || byte > s.upper) {
            // The byte is read again as the start of what follows.
            s.code_point = s.bytes_needed = s.bytes_seen = 0;
            s.lower = 0x80;
            s.upper = 0xBF;
            append_utf8(out, kReplacementCharacter);
            continue;
        }
        ++i;
        s.lower = 0x80;
        s.upper = 0xBF;
        s.code_point = (s.code_point << 6) | (byte & 0x3F);
        if (++s.bytes_seen != s.bytes_needed) continue;
        append_utf8(out, s.code_point);
        s.code_point = s.bytes_needed = s.bytes_seen = 0;
    }
    if (last && s.bytes_needed != 0) {
        s.code_point = s.bytes_needed = s.bytes_seen = 0;
        s.lower = 0x80;
        s.upper = 0xBF;
        append_utf8(out, kReplacementCharacter);
    }
}

}  // namespace detail

bool is_valid_utf8(std::string_view bytes) {
    return detail::valid_utf8_prefix(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size()) == bytes.size();
}

}  // namespace fm::encoding

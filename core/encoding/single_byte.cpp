// Single-byte decoders (the generated indexes) and x-user-defined. Each byte
// maps to one precomputed UTF-8 sequence; runs of ASCII are copied eight
// bytes at a time.
#include <array>
#include <cstring>

#include "encoding/decoder_internal.h"
#include "encoding/indexes.h"

namespace fm::encoding::detail {
namespace {

// bytes[0..2] hold the UTF-8 sequence, bytes[3] its length.
struct Sequence {
    char bytes[4];
};
using Table = std::array<Sequence, 256>;
// The rows of the single-byte encodings, then x-user-defined.
using Tables = std::array<Table, kSingleByteCount + 1>;

Sequence encode(char32_t cp) {
    Sequence s{};
    std::string utf8;
    append_utf8(utf8, cp);
    std::memcpy(s.bytes, utf8.data(), utf8.size());
    s.bytes[3] = static_cast<char>(utf8.size());
    return s;
}

Tables build_tables() {
    Tables tables{};
    for (std::size_t e = 0; e <= kSingleByteCount; ++e) {
        for (std::size_t b = 0; b < 256; ++b) {
            char32_t cp;
            if (b < 0x80) {
                cp = static_cast<char32_t>(b);
            } else if (e == kSingleByteCount) {
                cp = 0xF780 + static_cast<char32_t>(b) - 0x80;  // x-user-defined
            } else {
                cp = kSingleByteIndexes[e][b - 0x80];
                if (cp == 0) cp = kReplacementCharacter;
            }
            tables[e][b] = encode(cp);
        }
    }
    return tables;
}

const Table& table_for(Encoding encoding) {
    static const Tables tables = build_tables();
    const auto row =
        encoding == Encoding::XUserDefined ? kSingleByteCount : static_cast<std::size_t>(encoding);
    return tables[row];
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

}  // namespace

void decode_single_byte(Encoding encoding, std::string_view input, std::string& out) {
    const Table& table = table_for(encoding);
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t n = input.size();
    const std::size_t old_size = out.size();
    // Three output bytes at most per input byte, plus one byte of slack for
    // the four-byte stores below.
    out.resize_and_overwrite(old_size + 3 * n + 1, [&](char* buf, std::size_t) {
        char* w = buf + old_size;
        std::size_t i = 0;
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & kHighBits) == 0) {
                std::memcpy(w, p + i, 8);
                w += 8;
                i += 8;
                continue;
            }
            for (const std::size_t end = i + 8; i < end; ++i) {
                const Sequence& s = table[p[i]];
                std::memcpy(w, s.bytes, 4);
                w += s.bytes[3];
            }
        }
        for (; i < n; ++i) {
            const Sequence& s = table[p[i]];
            std::memcpy(w, s.bytes, 4);
            w += s.bytes[3];
        }
        return static_cast<std::size_t>(w - buf);
    });
}

}  // namespace fm::encoding::detail

// Character references in markup read without the HTML tokenizer: the text
// fallback decodes its text runs and link targets here.
#include <cstring>

#include "base/utf8.h"
#include "html/named_references.h"
#include "mime/char_ref_hash.h"
#include "mime/scan.h"

namespace fm::mime::scan {

namespace detail {

const CharRefEntry* find_char_ref(std::string_view key) noexcept {
    if (key.empty()) return nullptr;
    const std::uint32_t bucket = char_ref_hash(key, 0) % kCharRefBuckets;
    const std::uint32_t slot = char_ref_hash(key, kCharRefDisplacements[bucket]) % kCharRefSlots;
    const CharRefEntry& e = kCharRefTable[slot];
    if (e.length != key.size()) return nullptr;
    if (html::kNamedReferences[e.name].name.substr(0, e.length) != key) return nullptr;
    return &e;
}

}  // namespace detail

namespace {

// A name is matched over at most this many letters and digits; the longest
// name of the standard has 32.
constexpr std::size_t kMaxReferenceLetters = 40;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "&#..." at text[at]; the bytes consumed, or 0 when it is no reference.
std::size_t numeric_reference(std::string& out, std::string_view text, std::size_t at) {
    std::size_t j = at + 2;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    std::uint64_t value = 0;
    for (; j < text.size(); ++j) {
        const int d = hex ? hex_digit(text[j]) : (is_digit(text[j]) ? text[j] - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    if (j == digits) return 0;
    if (j < text.size() && text[j] == ';') ++j;
    char32_t cp = static_cast<char32_t>(value);
    if (cp >= 0x80 && cp <= 0x9F) cp = html::kC1Replacements[cp - 0x80];
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    text::append_utf8(out, cp);
    return j - at;
}

// "&name" at text[at]: the longest name of the standard's table.
std::size_t named_reference(std::string& out, std::string_view text, std::size_t at,
                            bool in_attribute) {
    const detail::CharRefEntry* best = nullptr;
    std::size_t best_len = 0;
    std::size_t letters = 0;
    for (std::size_t k = 1; at + k < text.size(); ++k) {
        const char c = text[at + k];
        if (is_alnum(c)) {
            if (letters == kMaxReferenceLetters) break;
            ++letters;
        } else if (c != ';') {
            break;
        }
        const detail::CharRefEntry* e = detail::find_char_ref(text.substr(at + 1, k));
        if (e == nullptr) break;  // no name begins so
        if (e->whole != 0) {
            best = e;
            best_len = k;
        }
        if (c == ';') break;
    }
    if (best == nullptr) return 0;
    const std::size_t after = at + 1 + best_len;
    if (in_attribute && text[after - 1] != ';' && after < text.size() &&
        (text[after] == '=' || is_alnum(text[after])))
        return 0;
    out.append(html::kNamedReferences[best->name].replacement);
    return 1 + best_len;
}

}  // namespace

void decode_char_refs(std::string& out, std::string_view text, bool in_attribute) {
    std::size_t i = 0;
    while (i < text.size()) {
        const void* amp = std::memchr(text.data() + i, '&', text.size() - i);
        if (amp == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(amp) - text.data());
        out.append(text.substr(i, at - i));
        std::size_t used = 0;
        if (at + 1 < text.size()) {
            used = text[at + 1] == '#' ? numeric_reference(out, text, at)
                                       : named_reference(out, text, at, in_attribute);
        }
        if (used == 0) {
            out.push_back('&');
            used = 1;
        }
        i = at + used;
    }
    out.append(text.substr(i));
}

}  // namespace fm::mime::scan

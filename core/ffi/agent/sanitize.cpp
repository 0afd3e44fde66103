#include "ffi/agent/sanitize.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace fm::ffi::agent::sanitize {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Code points that are invisible or change how surrounding text is shown.
// TAB, LF, space and the line/paragraph separators are deliberately absent.
constexpr std::array kHidden{
    Range{0x0000, 0x0008},   Range{0x000B, 0x001F},   Range{0x007F, 0x009F},
    Range{0x00AD, 0x00AD},   Range{0x034F, 0x034F},   Range{0x061C, 0x061C},
    Range{0x17B4, 0x17B5},   Range{0x180B, 0x180F},   Range{0x200B, 0x200F},
    Range{0x202A, 0x202E},   Range{0x2060, 0x2064},   Range{0x2066, 0x206F},
    Range{0x3164, 0x3164},   Range{0xFE00, 0xFE0F},   Range{0xFEFF, 0xFEFF},
    Range{0xFFA0, 0xFFA0},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD},
    Range{0x110CD, 0x110CD}, Range{0x13430, 0x1343F}, Range{0x1BCA0, 0x1BCA3},
    Range{0x1D173, 0x1D17A}, Range{0xE0000, 0xE007F}, Range{0xE0100, 0xE01EF},
};

constexpr std::array kEmojiBase{
    Range{0x00A9, 0x00A9}, Range{0x00AE, 0x00AE},   Range{0x203C, 0x203C}, Range{0x2049, 0x2049},
    Range{0x2122, 0x2122}, Range{0x2139, 0x2139},   Range{0x2194, 0x21AA}, Range{0x231A, 0x23FF},
    Range{0x24C2, 0x24C2}, Range{0x25AA, 0x25FE},   Range{0x2600, 0x27BF}, Range{0x2934, 0x2935},
    Range{0x2B05, 0x2B55}, Range{0x3030, 0x3030},   Range{0x303D, 0x303D}, Range{0x3297, 0x3297},
    Range{0x3299, 0x3299}, Range{0x1F000, 0x1FAFF},
};

// Arabic, Syriac, Thaana, the Indic scripts, Myanmar, Khmer and the Arabic
// presentation forms: scripts whose letters join, where ZWNJ/ZWJ are spelling.
constexpr std::array kJoiningScripts{
    Range{0x0600, 0x06FF}, Range{0x0700, 0x074F}, Range{0x0750, 0x077F}, Range{0x0780, 0x07BF},
    Range{0x08A0, 0x08FF}, Range{0x0900, 0x0DFF}, Range{0x1000, 0x109F}, Range{0x1780, 0x17FF},
    Range{0xA9E0, 0xA9FF}, Range{0xAA60, 0xAA7F}, Range{0xFB50, 0xFDFF}, Range{0xFE70, 0xFEFE},
};

template <std::size_t N>
constexpr bool in_ranges(const std::array<Range, N>& ranges, char32_t c) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                     [](char32_t v, const Range& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kTextSelector = 0xFE0E;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kReplacement = 0xFFFD;

bool is_keycap_base(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'#' || c == U'*';
}

// ASCII bytes that need a closer look: controls other than TAB and LF, and DEL.
constexpr bool ascii_hidden(unsigned char b) {
    return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F;
}

constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;
// True when one of the 8 bytes is below 0x20 or above 0x7E.
inline bool word_needs_look(std::uint64_t w) {
    const std::uint64_t below = (w - kOnes * 0x20) & ~w;
    const std::uint64_t above = (w + kOnes * (127 - 0x7E)) | w;
    return ((below | above) & kOnes * 0x80) != 0;
}

// Decodes the sequence at `i` (at most 4 bytes) into `out` and tells whether
// it was well-formed; ill-formed UTF-8 reads as U+FFFD and advances by its
// maximal ill-formed part.
inline bool next_char_checked(const std::uint8_t* s, std::size_t length, std::size_t& i,
                              char32_t* out = nullptr) {
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, length - i));
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(s + i, j, window, c);
    i += static_cast<std::size_t>(j);
    if (out) *out = c < 0 ? kReplacement : static_cast<char32_t>(c);
    return c >= 0;
}

inline char32_t next_char(const std::uint8_t* s, std::size_t length, std::size_t& i) {
    char32_t c = kReplacement;
    next_char_checked(s, length, i, &c);
    return c;
}

// One scan over the text, 8 plain ASCII bytes at a time; true when some
// character satisfies `pred`. `pred` is asked only about ASCII controls, DEL
// and non-ASCII characters.
template <class Pred>
bool any_char(std::string_view text, Pred pred) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        if (i + 8 <= length) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (!word_needs_look(w)) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            if (ascii_hidden(b) && pred(static_cast<char32_t>(b))) return true;
            ++i;
            continue;
        }
        if (pred(next_char(s, length, i))) return true;
    }
    return false;
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, static_cast<UChar32>(c), error);
    if (error) {
        append_utf8(out, kReplacement);
        return;
    }
    out.append(buffer, static_cast<std::size_t>(n));
}

void append_notation(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\u27E6U+";
    int digits = 4;
    while (digits < 8 && (c >> (4 * digits)) != 0) ++digits;
    for (int d = digits - 1; d >= 0; --d) out += kHex[(c >> (4 * d)) & 0xF];
    out += "\u27E7";
}

bool is_separator(char32_t c) {
    return c == 0x2028 || c == 0x2029;
}

}  // namespace

bool is_hidden_char(char32_t c) {
    return in_ranges(kHidden, c);
}

bool is_line_break(char32_t c) {
    return c == 0x000B || c == 0x000C || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool is_emoji_base(char32_t c) {
    return in_ranges(kEmojiBase, c);
}

bool is_joining_letter(char32_t c) {
    if (!in_ranges(kJoiningScripts, c) || is_hidden_char(c)) return false;
    const auto u = static_cast<UChar32>(c);
    return !u_isUWhiteSpace(u) && (U_GET_GC_MASK(u) & U_GC_N_MASK) == 0;
}

namespace {

// Neighbours of one character; `has_*` false where the text ends.
struct Context {
    bool has_prev = false;
    char32_t prev = 0;
    bool has_before_prev = false;
    char32_t before_prev = 0;
    bool has_next = false;
    char32_t next = 0;
};

bool is_context_dependent(char32_t c) {
    return c == kTextSelector || c == kEmojiSelector || c == kZwnj || c == kZwj;
}

// The rule for a character of HIDDEN in its context.
bool hidden_in_context(char32_t c, const Context& x) {
    switch (c) {
        case kTextSelector:
        case kEmojiSelector:
            return !(x.has_prev && (is_emoji_base(x.prev) || is_keycap_base(x.prev)));
        case kZwnj:
            return !(x.has_prev && x.has_next && is_joining_letter(x.prev) &&
                     is_joining_letter(x.next));
        case kZwj: {
            if (!x.has_prev || !x.has_next) return true;
            // An emoji written with a presentation selector joins through it.
            char32_t base = x.prev;
            if ((x.prev == kTextSelector || x.prev == kEmojiSelector) && x.has_before_prev) {
                base = x.before_prev;
            }
            if (is_emoji_base(base) && is_emoji_base(x.next)) return false;
            return !(is_joining_letter(x.prev) && is_joining_letter(x.next));
        }
        default:
            return true;
    }
}

// The character that ends at byte `end` and where it starts; ill-formed
// bytes read as U+FFFD, as forwards.
char32_t char_before(std::string_view text, std::size_t end, std::size_t& start) {
    const std::size_t base = end >= 4 ? end - 4 : 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + base);
    auto i = static_cast<std::int32_t>(end - base);
    UChar32 c;
    U8_PREV(s, 0, i, c);
    start = base + static_cast<std::size_t>(i);
    return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// Whether the HIDDEN character `c` at bytes [at, at + len) of `text` is
// hidden where it stands.
bool hidden_in_text(std::string_view text, std::size_t at, std::size_t len, char32_t c) {
    if (!is_context_dependent(c)) return true;
    Context x;
    if (at > 0) {
        std::size_t start = 0;
        x.has_prev = true;
        x.prev = char_before(text, at, start);
        if (start > 0) {
            x.has_before_prev = true;
            x.before_prev = char_before(text, start, start);
        }
    }
    if (at + len < text.size()) {
        std::size_t i = at + len;
        x.has_next = true;
        x.next = next_char(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), i);
    }
    return hidden_in_context(c, x);
}

// Appends `text` with every ill-formed UTF-8 sequence written as U+FFFD.
void append_well_formed(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        if (next_char_checked(s, text.size(), i)) continue;
        out.append(text.substr(run, at - run));
        append_utf8(out, kReplacement);
        run = i;
    }
    out.append(text.substr(run));
}

enum class Special { IllFormed, Hidden, LineBreak };

// The one walk behind reveal and strip. Plain text (well-formed, not hidden,
// and with `line_breaks` not a line break) is copied in runs; `on_special`
// writes each other character. Ill-formed sequences become U+FFFD once the
// text is being rebuilt, so removing a character can never join the bytes
// around it into a new one. Answers false, leaving `out` empty, when nothing
// but plain text and ill-formed sequences was found.
template <class OnSpecial>
bool rebuild(std::string_view text, bool line_breaks, std::string& out, OnSpecial on_special) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0;
    bool started = false;
    bool ill_formed_before = false;
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (!word_needs_look(w)) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = s[i];
        char32_t c = b;
        std::size_t len = 1;
        bool well_formed = true;
        if (b < 0x80) {
            if (!ascii_hidden(b)) {
                ++i;
                continue;
            }
        } else {
            std::size_t j = i;
            well_formed = next_char_checked(s, n, j, &c);
            len = j - i;
            if (well_formed && !is_hidden_char(c) && !(line_breaks && is_line_break(c))) {
                i += len;
                continue;
            }
        }
        Special kind = Special::IllFormed;
        if (well_formed) {
            if (line_breaks && is_line_break(c)) {
                kind = Special::LineBreak;
            } else if (hidden_in_text(text, i, len, c)) {
                kind = Special::Hidden;
            } else {
                i += len;  // kept by its context
                continue;
            }
        } else if (!started) {
            ill_formed_before = true;
            i += len;
            continue;
        }
        if (!started) {
            started = true;
            out.reserve(n + 16);
            if (ill_formed_before) {
                append_well_formed(out, text.substr(0, i));
                run = i;
            }
        }
        out.append(text.substr(run, i - run));
        on_special(out, kind, c);
        i += len;
        run = i;
    }
    if (started) out.append(text.substr(run));
    return started;
}

}  // namespace

bool hidden_at(std::span<const char32_t> text, std::size_t index) {
    const char32_t c = text[index];
    if (!is_hidden_char(c)) return false;
    if (!is_context_dependent(c)) return true;
    Context x;
    x.has_prev = index > 0;
    if (x.has_prev) x.prev = text[index - 1];
    x.has_before_prev = index > 1;
    if (x.has_before_prev) x.before_prev = text[index - 2];
    x.has_next = index + 1 < text.size();
    if (x.has_next) x.next = text[index + 1];
    return hidden_in_context(c, x);
}

Revealed reveal_hidden_chars(std::string_view text) {
    std::string out;
    bool found = false;
    const bool rebuilt =
        rebuild(text, false, out, [&found](std::string& o, Special kind, char32_t c) {
            if (kind == Special::Hidden) {
                append_notation(o, c);
                found = true;
            } else {
                append_utf8(o, kReplacement);
            }
        });
    if (!rebuilt || !found) return {std::string(text), false};
    return {std::move(out), true};
}

Stripped strip_hidden_chars(std::string_view text) {
    std::string out;
    std::uint32_t removed = 0;
    const auto count = [&removed] {
        if (removed != std::numeric_limits<std::uint32_t>::max()) ++removed;
    };
    const bool rebuilt = rebuild(text, true, out, [&](std::string& o, Special kind, char32_t c) {
        switch (kind) {
            case Special::LineBreak:
                o += '\n';
                if (is_hidden_char(c)) count();
                break;
            case Special::Hidden:
                count();
                break;
            case Special::IllFormed:
                append_utf8(o, kReplacement);
                break;
        }
    });
    if (!rebuilt) return {std::string(text), 0};
    return {std::move(out), removed};
}

bool reveal_in_place(std::string& text) {
    Revealed revealed = reveal_hidden_chars(text);
    const bool separators = any_char(revealed.text, is_separator);
    if (!revealed.found && !separators) return false;
    if (separators) {
        std::string out;
        out.reserve(revealed.text.size() + 16);
        const std::string_view r = revealed.text;
        std::size_t i = 0;
        while (i < r.size()) {
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            if (i + 2 < r.size() && r[i] == '\xE2' && r[i + 1] == '\x80' &&
                (r[i + 2] == '\xA8' || r[i + 2] == '\xA9')) {
                append_notation(out, r[i + 2] == '\xA8' ? 0x2028 : 0x2029);
                i += 3;
            } else {
                out += r[i++];
            }
        }
        revealed.text = std::move(out);
    }
    text = std::move(revealed.text);
    return true;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

void sanitize_error_details(nlohmann::json& value) {
    // Iterative: detail values may nest as deep as the JSON reader allows.
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            Stripped s = strip_hidden_chars(v->get_ref<const std::string&>());
            s.text.resize(cut_at_char_boundary(s.text, kMaxErrorDetailBytes).size());
            *v = std::move(s.text);
        } else if (v->is_array() || v->is_object()) {
            for (auto& child : *v) pending.push_back(&child);
        }
    }
}

}  // namespace fm::ffi::agent::sanitize

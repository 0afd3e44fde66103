#include "mime/scan.h"

#include <cstring>

#include "base/text.h"

namespace fm::mime::scan {
namespace {

// Byte classes for the tag reader, one table lookup per byte.
enum : std::uint8_t {
    kSpace = 1,        // tab, line feed, form feed, carriage return, space
    kEndsName = 2,     // white space, "/", ">"
    kEndsAttr = 4,     // white space, "/", "=", ">"
    kEndsUnquoted = 8, // white space, ">"
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (const unsigned char c : {'\t', '\n', '\f', '\r', ' '})
        t[c] = kSpace | kEndsName | kEndsAttr | kEndsUnquoted;
    t['/'] = kEndsName | kEndsAttr;
    t['>'] = kEndsName | kEndsAttr | kEndsUnquoted;
    t['='] = kEndsAttr;
    return t;
}
constexpr auto kClasses = make_classes();

inline bool has(char c, std::uint8_t cls) {
    return (kClasses[static_cast<unsigned char>(c)] & cls) != 0;
}
inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// First occurrence of `c` in [from, end), or end.
inline std::uint64_t find_byte(std::string_view s, std::uint64_t from, std::uint64_t end, char c) {
    if (from >= end) return end;
    const void* p = std::memchr(s.data() + from, c, end - from);
    return p != nullptr ? static_cast<std::uint64_t>(static_cast<const char*>(p) - s.data()) : end;
}

}  // namespace

std::uint8_t raw_text_kind(std::string_view name) {
    switch (name.size()) {
        case 3:
            return name == "xmp" ? kModeRawText : kModeData;
        case 5:
            return name == "style" || name == "title" ? kModeRawText : kModeData;
        case 6:
            if (name == "iframe") return kModeRawText;
            return name == "script" ? kModeScriptData : kModeData;
        case 7:
            return name == "noembed" ? kModeRawText : kModeData;
        case 8:
            return name == "noscript" || name == "noframes" || name == "textarea" ? kModeRawText
                                                                                   : kModeData;
        case 9:
            return name == "plaintext" ? kModePlaintext : kModeData;
        default:
            return kModeData;
    }
}

MarkupLexer::MarkupLexer(std::string_view in, bool count)
    : input(in), limit(in.size()), count_only(count) {}

LexToken MarkupLexer::next_token() {
    switch (mode) {
        case kModePlaintext: {
            mode = kModeData;
            const std::uint64_t from = pos;
            pos = input.size();
            if (from >= input.size()) return {LexKind::End};
            return {LexKind::Text, from, input.size()};
        }
        case kModeRawText:
            return raw_text(false);
        case kModeScriptData:
            return raw_text(true);
        default:
            return data();
    }
}

bool MarkupLexer::end_tag_of_raw_name_at(std::uint64_t lt) const {
    const std::uint64_t n = input.size();
    const std::uint64_t len = raw_end_name.size();
    if (lt + 2 + len >= n || input[lt + 1] != '/') return false;
    if (!text::iequals(input.substr(lt + 2, len), raw_end_name)) return false;
    return has(input[lt + 2 + len], kEndsName);
}

// Raw text and script data: the content up to the end tag of raw_end_name.
// Script data follows the standard's escaped and double-escaped states in
// short: "<!--" escapes, "<script" inside an escape double-escapes, "</script"
// undoes that, and "-->" returns to normal.
LexToken MarkupLexer::raw_text(bool script) {
    enum class State : std::uint8_t { Normal, Escaped, DoubleEscaped };
    const std::uint64_t n = input.size();
    const std::uint64_t from = pos;
    State state = State::Normal;
    std::uint64_t dashes = 0;
    std::uint64_t p = from;
    auto content_ends_at = [&](std::uint64_t lt) -> LexToken {
        mode = kModeData;
        pos = lt;
        if (lt > from) return {LexKind::Text, from, lt};
        return data();
    };
    auto script_word_at = [&](std::uint64_t at) {
        return at + 6 < n && text::iequals(input.substr(at, 6), "script") &&
               has(input[at + 6], kEndsName);
    };
    while (p < n) {
        if (state == State::Normal) {
            const std::uint64_t lt = find_byte(input, p, n, '<');
            if (lt == n) break;
            if (end_tag_of_raw_name_at(lt)) return content_ends_at(lt);
            if (script && input.substr(lt + 1).starts_with("!--")) {
                state = State::Escaped;
                dashes = 2;
                p = lt + 4;
            } else {
                p = lt + 1;
            }
            continue;
        }
        if (dashes >= 2 && input[p] == '>') {
            state = State::Normal;
            dashes = 0;
            ++p;
            continue;
        }
        std::uint64_t q = p;
        while (q < n && input[q] != '<' && input[q] != '-') ++q;
        if (q == n) break;
        if (q != p) dashes = 0;
        if (input[q] == '-') {
            ++dashes;
            p = q + 1;
            continue;
        }
        dashes = 0;
        if (state == State::Escaped) {
            if (end_tag_of_raw_name_at(q)) return content_ends_at(q);
            if (script_word_at(q + 1)) state = State::DoubleEscaped;
        } else if (q + 1 < n && input[q + 1] == '/' && script_word_at(q + 2)) {
            state = State::Escaped;
        }
        p = q + 1;
    }
    mode = kModeData;
    pos = n;
    if (from >= n) return {LexKind::End};
    return {LexKind::Text, from, n};
}

LexToken MarkupLexer::data() {
    const std::uint64_t n = input.size();
    const std::uint64_t from = pos;
    std::uint64_t end = limit < n ? limit : n;
    if (end < from) end = from;
    std::uint64_t p = from;
    for (;;) {
        // Tag-dense markup puts the next "<" right here: skip the search call.
        const std::uint64_t lt = p < end && input[p] == '<' ? p : find_byte(input, p, end, '<');
        if (lt == end) {
            pos = end;
            if (from >= limit) return {LexKind::End};
            return {LexKind::Text, from, end};
        }
        if (lt + 1 >= n) {  // a "<" as the last byte is text
            p = lt + 1;
            continue;
        }
        const char c = input[lt + 1];
        enum class What : std::uint8_t { Start, End, Empty, Bogus, Declaration, Text } what;
        if (is_alpha(c)) {
            what = What::Start;
        } else if (c == '/') {
            if (lt + 2 >= n)
                what = What::Text;
            else if (is_alpha(input[lt + 2]))
                what = What::End;
            else if (input[lt + 2] == '>')
                what = What::Empty;
            else
                what = What::Bogus;
        } else if (c == '!') {
            what = What::Declaration;
        } else if (c == '?') {
            what = What::Bogus;
        } else {
            what = What::Text;
        }
        if (what == What::Text) {
            p = lt + 1;
            continue;
        }
        if (lt > from) {
            pos = lt;
            return {LexKind::Text, from, lt};
        }
        cdata = false;
        switch (what) {
            case What::Start:
                return read_tag(lt + 1, LexKind::StartTag);
            case What::End:
                return read_tag(lt + 2, LexKind::EndTag);
            case What::Empty:
                pos = lt + 3;
                return {LexKind::Other};
            case What::Bogus:
                return other_until_gt(lt + 2);
            default:
                return markup_declaration(lt);
        }
    }
}

LexToken MarkupLexer::other_until_gt(std::uint64_t from) {
    const std::uint64_t n = input.size();
    const std::uint64_t gt = find_byte(input, from < n ? from : n, n, '>');
    pos = gt < n ? gt + 1 : n;
    return {LexKind::Other};
}

LexToken MarkupLexer::markup_declaration(std::uint64_t lt) {
    const std::uint64_t n = input.size();
    const std::string_view rest = input.substr(lt);
    if (rest.starts_with("<!--")) {
        if (rest.starts_with("<!-->")) {
            pos = lt + 5;
            return {LexKind::Other};
        }
        if (rest.starts_with("<!--->")) {
            pos = lt + 6;
            return {LexKind::Other};
        }
        std::uint64_t p = lt + 4;
        for (;;) {
            const std::uint64_t dash = find_byte(input, p, n, '-');
            if (dash + 2 >= n) {
                pos = n;
                return {LexKind::Other};
            }
            if (input[dash + 1] == '-') {
                if (input[dash + 2] == '>') {
                    pos = dash + 3;
                    return {LexKind::Other};
                }
                if (input[dash + 2] == '!' && dash + 3 < n && input[dash + 3] == '>') {
                    pos = dash + 4;
                    return {LexKind::Other};
                }
            }
            p = dash + 1;
        }
    }
    if (rest.size() >= 9 && text::iequals(rest.substr(0, 9), "<!doctype")) return other_until_gt(lt + 9);
    if (rest.starts_with("<![CDATA[")) {
        cdata = true;
        cdata_start = lt + 9;
        return other_until_gt(lt + 9);
    }
    return other_until_gt(lt + 2);
}

LexToken MarkupLexer::read_tag(std::uint64_t q, LexKind kind) {
    const std::uint64_t n = input.size();
    const char* s = input.data();
    attributes.clear();
    self_closing = false;
    const std::uint64_t name_start = q;
    while (q < n && !has(s[q], kEndsName)) ++q;
    const std::uint64_t name_len = q - name_start;
    if (name_len <= kMaxLexedNameBytes) {
        for (std::uint64_t i = 0; i < name_len; ++i) name_[i] = text::ascii_lower(s[name_start + i]);
        name_length_ = name_len;
    } else {
        name_length_ = 0;
    }
    std::size_t count = 0;
    auto unterminated = [&]() -> LexToken {
        pos = n;
        return {LexKind::Other};
    };
    for (;;) {
        while (q < n && has(s[q], kSpace)) ++q;
        if (q >= n) return unterminated();
        const char c = s[q];
        if (c == '>') {
            ++q;
            break;
        }
        if (c == '/') {
            if (q + 1 < n && s[q + 1] == '>') {
                self_closing = true;
                q += 2;
                break;
            }
            ++q;
            continue;
        }
        AttributeRange a;
        a.name_start = q++;  // a leading "=" belongs to the name
        while (q < n && !has(s[q], kEndsAttr)) ++q;
        a.name_end = q;
        if (count_only && ++count > kMaxCountedAttributes) {
            pos = q;
            return {LexKind::TooManyAttributes};
        }
        while (q < n && has(s[q], kSpace)) ++q;
        a.value_start = a.value_end = a.name_end;
        if (q < n && s[q] == '=') {
            ++q;
            while (q < n && has(s[q], kSpace)) ++q;
            if (q >= n) return unterminated();
            if (s[q] == '"' || s[q] == '\'') {
                const std::uint64_t close = find_byte(input, q + 1, n, s[q]);
                if (close == n) return unterminated();
                a.value_start = q + 1;
                a.value_end = close;
                q = close + 1;
            } else {
                a.value_start = q;
                while (q < n && !has(s[q], kEndsUnquoted)) ++q;
                a.value_end = q;
            }
        }
        if (!count_only) attributes.push_back(a);
    }
    pos = q;
    return {kind};
}

}  // namespace fm::mime::scan

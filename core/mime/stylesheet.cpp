#include "mime/stylesheet.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/text.h"
#include "css/serialize.h"
#include "mime/css_number_internal.h"

namespace fm::mime::stylesheet {
namespace {

constexpr std::array<std::string_view, 89> kProperties = {
    "background",
    "background-color",
    "border",
    "border-bottom",
    "border-bottom-color",
    "border-bottom-left-radius",
    "border-bottom-right-radius",
    "border-bottom-style",
    "border-bottom-width",
    "border-collapse",
    "border-color",
    "border-left",
    "border-left-color",
    "border-left-style",
    "border-left-width",
    "border-radius",
    "border-right",
    "border-right-color",
    "border-right-style",
    "border-right-width",
    "border-spacing",
    "border-style",
    "border-top",
    "border-top-color",
    "border-top-left-radius",
    "border-top-right-radius",
    "border-top-style",
    "border-top-width",
    "border-width",
    "box-sizing",
    "clear",
    "color",
    "direction",
    "display",
    "float",
    "font",
    "font-family",
    "font-size",
    "font-style",
    "font-variant",
    "font-weight",
    "height",
    "letter-spacing",
    "line-height",
    "list-style-position",
    "list-style-type",
    "margin",
    "margin-block",
    "margin-block-end",
    "margin-block-start",
    "margin-bottom",
    "margin-inline",
    "margin-inline-end",
    "margin-inline-start",
    "margin-left",
    "margin-right",
    "margin-top",
    "max-height",
    "max-width",
    "min-height",
    "min-width",
    "opacity",
    "overflow",
    "overflow-wrap",
    "padding",
    "padding-block",
    "padding-block-end",
    "padding-block-start",
    "padding-bottom",
    "padding-inline",
    "padding-inline-end",
    "padding-inline-start",
    "padding-left",
    "padding-right",
    "padding-top",
    "table-layout",
    "text-align",
    "text-decoration",
    "text-decoration-color",
    "text-decoration-line",
    "text-decoration-style",
    "text-indent",
    "text-transform",
    "vertical-align",
    "visibility",
    "white-space",
    "width",
    "word-break",
    "word-spacing",
};

constexpr std::array<std::string_view, 8> kBodyExclusions = {
    "display",    "visibility", "opacity",   "height",
    "min-height", "max-height", "max-width", "overflow"};

constexpr std::array<std::string_view, 7> kFunctions = {
    "rgb", "rgba", "hsl", "hsla", "calc", "linear-gradient", "radial-gradient"};

bool is_allowed_function(std::string_view name) {
    // Function names are short; lower-case into a small buffer.
    char lower[16];
    if (name.size() > sizeof lower) return false;
    for (std::size_t i = 0; i < name.size(); ++i) lower[i] = fm::text::ascii_lower(name[i]);
    const std::string_view l(lower, name.size());
    return std::find(kFunctions.begin(), kFunctions.end(), l) != kFunctions.end();
}

bool is_allowed_delim(std::string_view d) {
    if (d.size() != 1) return false;
    switch (d[0]) {
        case '!':
        case '%':
        case '*':
        case '+':
        case '-':
        case '.':
        case '/':
            return true;
        default:
            return false;
    }
}

// Reads a block's contents after its opening token has been written.
bool filter_block(css::Parser& input, std::string_view property, std::string& out, int depth) {
    const auto r = input.parse_nested_block(
        [&](css::Parser& inner) -> bool { return filter_value(inner, property, out, depth + 1); });
    if (!r || !*r) return false;
    out.push_back(')');
    return true;
}

bool clean_into(std::string_view property, std::string_view value, std::string& scratch) {
    scratch.clear();
    css::Parser input(value);
    if (!filter_value(input, property, scratch, 0)) return false;
    return fm::text::trim(scratch) == value;
}

std::string_view trim_css_white_space(std::string_view s) {
    const auto white = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    return s;
}

// Skips to just after the next ";" of this level (blocks skipped whole).
void skip_declaration(css::Parser& p) {
    p.parse_until_after(css::kSemicolon, [](css::Parser&) {});
}

}  // namespace

const std::span<const std::string_view> kAllowedProperties = kProperties;
const std::span<const std::string_view> kBodyStyleExclusions = kBodyExclusions;

namespace {

// The filter looks up every declaration's name; a small open-addressing
// table answers with one comparison where bisection needs seven.
constexpr std::uint32_t name_hash(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

constexpr std::size_t kTableSize = 256;  // a power of two, about three times the list

constexpr std::array<std::uint8_t, kTableSize> build_property_table() {
    std::array<std::uint8_t, kTableSize> table{};
    for (std::size_t i = 0; i < kProperties.size(); ++i) {
        std::size_t slot = name_hash(kProperties[i]) & (kTableSize - 1);
        while (table[slot] != 0) slot = (slot + 1) & (kTableSize - 1);
        table[slot] = static_cast<std::uint8_t>(i + 1);
    }
    return table;
}

constexpr auto kPropertyTable = build_property_table();

}  // namespace

bool is_allowed_property(std::string_view name) {
    // The longest allowed name has 26 bytes; longer ones are not hashed.
    if (name.size() > 26) return false;
    std::size_t slot = name_hash(name) & (kTableSize - 1);
    while (kPropertyTable[slot] != 0) {
        if (kProperties[kPropertyTable[slot] - 1] == name) return true;
        slot = (slot + 1) & (kTableSize - 1);
    }
    return false;
}

bool filter_value(css::Parser& input, std::string_view property, std::string& out, int depth) {
    const bool strings_allowed = property == "font" || property == "font-family";
    for (;;) {
        const auto next = input.next_including_whitespace_and_comments();
        if (!next) return true;
        const css::Token& t = **next;
        switch (t.type) {
            case css::TokenType::Ident:
            case css::TokenType::Hash:
            case css::TokenType::Number:
            case css::TokenType::Percentage:
            case css::TokenType::Dimension:
            case css::TokenType::Comma:
                css::serialize_token(t, out);
                break;
            case css::TokenType::String:
                if (!strings_allowed) return false;
                css::serialize_token(t, out);
                break;
            case css::TokenType::Delim:
                if (!is_allowed_delim(t.value())) return false;
                out.append(t.value());
                break;
            case css::TokenType::Whitespace:
            case css::TokenType::Comment:
                if (!out.empty() && out.back() != ' ') out.push_back(' ');
                break;
            case css::TokenType::Function: {
                if (depth >= kMaxFilterDepth || !is_allowed_function(t.value())) return false;
                const std::size_t at = out.size();
                out.append(t.value());
                for (std::size_t i = at; i < out.size(); ++i)
                    out[i] = fm::text::ascii_lower(out[i]);
                out.push_back('(');
                if (!filter_block(input, property, out, depth)) return false;
                break;
            }
            case css::TokenType::OpenParen:
                if (depth >= kMaxFilterDepth) return false;
                out.push_back('(');
                if (!filter_block(input, property, out, depth)) return false;
                break;
            default:
                // At-keywords, URLs, colons, semicolons, match tokens, CDO and
                // CDC, [] and {} blocks, bad strings and URLs, stray closers.
                return false;
        }
    }
}

bool value_is_clean(std::string_view property, std::string_view value) {
    std::string scratch;
    return clean_into(property, value, scratch);
}

namespace detail {

void for_each_kept_declaration(css::Parser& p, std::span<const std::string_view> excluded,
                               KeptDeclarationCallback callback, void* context) {
    char name_buffer[32];  // the longest allowed name has 26 bytes
    std::string value;
    std::string scratch;
    for (;;) {
        const auto t = p.next();
        if (!t) break;
        if ((*t)->type == css::TokenType::Semicolon) continue;  // an empty declaration
        if ((*t)->type != css::TokenType::Ident) {
            skip_declaration(p);
            continue;
        }
        // Lowered into a small buffer: a longer name is no allowed property.
        const std::string_view written = (*t)->value();
        std::string_view name;
        if (written.size() <= sizeof name_buffer) {
            for (std::size_t i = 0; i < written.size(); ++i)
                name_buffer[i] = fm::text::ascii_lower(written[i]);
            name = std::string_view(name_buffer, written.size());
        }
        const auto colon = p.next();
        if (!colon) break;
        if ((*colon)->type == css::TokenType::Semicolon) continue;
        if ((*colon)->type != css::TokenType::Colon) {
            skip_declaration(p);
            continue;
        }
        // The value is filtered only for a name that can be kept at all.
        if (!is_allowed_property(name) ||
            std::find(excluded.begin(), excluded.end(), name) != excluded.end()) {
            skip_declaration(p);
            continue;
        }
        value.clear();
        const std::size_t value_start = p.position();
        std::size_t value_end = value_start;
        const bool accepted = p.parse_until_after(css::kSemicolon, [&](css::Parser& v) {
            if (!filter_value(v, name, value, 0)) return false;
            value_end = v.position();  // read up to the ";" or the end
            return true;
        });
        if (!accepted) continue;
        const std::string_view trimmed = fm::text::trim(value);
        if (trimmed.empty()) continue;
        // When the filter wrote back exactly the source of the value, the
        // source's own tokens filter to it again; only a rewritten value
        // needs the second pass to prove it stable. An escape may end in
        // white space ("\ ", "\31 ") that trimming would cut off, so
        // values with a backslash always take the second pass.
        const std::string_view source = trim_css_white_space(p.slice(value_start, value_end));
        const bool unchanged = trimmed == source && source.find('\\') == std::string_view::npos;
        if (!unchanged && !clean_into(name, trimmed, scratch)) continue;
        callback(context, name, trimmed);
    }
}

}  // namespace detail

std::string filter_declarations(std::string_view text, std::span<const std::string_view> excluded) {
    css::Parser p(text);
    std::string out;
    out.reserve(text.size());
    for_each_kept_declaration(p, excluded, [&](std::string_view name, std::string_view value) {
        out += name;
        out.push_back(':');
        out += value;
        out.push_back(';');
    });
    if (!out.empty()) out.pop_back();
    return out;
}

namespace {

inline bool css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

inline bool ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The common style attribute (plain names, values without strings, escapes,
// comments, functions or blocks) split without the tokenizer; false when the
// text needs the parser. Gives what the parser gives for such text.
bool split_plain_declarations(std::string_view text, std::vector<DeclarationView>& out) {
    for (const char c : text) {
        switch (c) {
            case '"': case '\'': case '(': case ')': case '/': case '\\': case '{': case '}':
            case '[': case ']': case '@': case '<': case '>': case '\0':
                return false;
            default:
                break;
        }
    }
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(i, end - i);
        i = end + 1;
        while (!piece.empty() && css_space(piece.front())) piece.remove_prefix(1);
        if (piece.empty()) continue;
        std::size_t n = 0;
        while (n < piece.size() && ident_char(piece[n])) ++n;
        const std::string_view name = piece.substr(0, n);
        const bool is_ident = !name.empty() && (ident_start(name[0]) ||
                              (name[0] == '-' && name.size() > 1 && (ident_start(name[1]) || name[1] == '-')));
        if (!is_ident || n == piece.size() || piece[n] != ':') return false;
        std::string_view value = piece.substr(n + 1);
        while (!value.empty() && css_space(value.front())) value.remove_prefix(1);
        while (!value.empty() && css_space(value.back())) value.remove_suffix(1);
        if (!value.empty()) out.push_back({name, value});
    }
    return true;
}

}  // namespace

std::vector<DeclarationView> split_declarations_parsed(std::string_view text) {
    std::vector<DeclarationView> out;
    css::Parser p(text);
    for (;;) {
        const auto t = p.next();
        if (!t) break;
        if ((*t)->type == css::TokenType::Semicolon) continue;
        if ((*t)->type != css::TokenType::Ident) {
            skip_declaration(p);
            continue;
        }
        const std::string_view name = text.substr((*t)->start, (*t)->end - (*t)->start);
        const auto colon = p.next();
        if (!colon) break;
        if ((*colon)->type == css::TokenType::Semicolon) continue;
        if ((*colon)->type != css::TokenType::Colon) {
            skip_declaration(p);
            continue;
        }
        std::size_t first = std::string_view::npos;
        std::size_t last = 0;
        p.parse_until_after(css::kSemicolon, [&](css::Parser& v) {
            for (;;) {
                const auto x = v.next();
                if (!x) return;
                if (first == std::string_view::npos) first = (*x)->start;
                if ((*x)->opens_block()) {
                    // The whole block is one token of the value.
                    (void)v.parse_nested_block([](css::Parser&) {});
                    last = v.position();
                } else {
                    last = (*x)->end;
                }
            }
        });
        if (first != std::string_view::npos && last > first)
            out.push_back({name, text.substr(first, last - first)});
    }
    return out;
}

std::vector<DeclarationView> split_declarations(std::string_view text) {
    std::vector<DeclarationView> out;
    if (split_plain_declarations(text, out)) return out;
    out.clear();
    return split_declarations_parsed(text);
}

// ---- Tag scanner ----

namespace {

bool is_ascii_white(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_white(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_white(s.back())) s.remove_suffix(1);
    return s;
}

// The "<" of the first "</style" from `from` followed by white space, "/",
// ">" or the end of the text.
std::size_t find_style_end_tag(std::string_view s, std::size_t from) {
    for (;;) {
        const std::size_t k = s.find("</", from);
        if (k == std::string_view::npos) return k;
        if (fm::text::istarts_with(s.substr(k + 2), "style")) {
            const std::size_t after = k + 7;
            if (after >= s.size() || is_ascii_white(s[after]) || s[after] == '/' || s[after] == '>')
                return k;
        }
        from = k + 2;
    }
}

TagItem end_of_scan(TagCursor& c) {
    c.position = c.text.size();
    return {};
}

}  // namespace

TagItem next_tag(TagCursor& c) {
    const std::string_view s = c.text;
    for (;;) {
        const std::size_t lt =
            c.position < s.size() ? s.find('<', c.position) : std::string_view::npos;
        if (lt == std::string_view::npos || lt + 1 >= s.size()) return end_of_scan(c);
        const char n = s[lt + 1];
        if (n == '/') {
            const std::size_t gt = s.find('>', lt + 2);
            if (gt == std::string_view::npos) return end_of_scan(c);
            c.position = gt + 1;
            TagItem item;
            item.kind = TagItem::Kind::EndTag;
            item.start = lt;
            item.end = gt + 1;
            item.name = trim_ascii(s.substr(lt + 2, gt - lt - 2));
            return item;
        }
        if (is_ascii_alpha(n)) {
            std::size_t name_end = lt + 1;
            while (name_end < s.size() && !is_ascii_white(s[name_end]) && s[name_end] != '/' &&
                   s[name_end] != '>')
                ++name_end;
            // The closing ">" outside quoted attribute values.
            std::size_t i = name_end;
            for (;;) {
                while (i < s.size() && s[i] != '>' && s[i] != '"' && s[i] != '\'') ++i;
                if (i >= s.size()) return end_of_scan(c);
                if (s[i] == '>') break;
                const std::size_t q = s.find(s[i], i + 1);
                if (q == std::string_view::npos) return end_of_scan(c);
                i = q + 1;
            }
            TagItem item;
            item.start = lt;
            item.end = i + 1;
            item.name = s.substr(lt + 1, name_end - lt - 1);
            item.attributes = s.substr(name_end, i - name_end);
            if (fm::text::iequals(item.name, "style")) {
                item.kind = TagItem::Kind::StyleElement;
                item.content_start = i + 1;
                const std::size_t close = find_style_end_tag(s, i + 1);
                if (close == std::string_view::npos) {
                    item.content_end = item.end = s.size();
                } else {
                    item.content_end = close;
                    const std::size_t gt = s.find('>', close + 7);
                    item.end = gt == std::string_view::npos ? s.size() : gt + 1;
                }
                c.position = item.end;
                return item;
            }
            item.kind = TagItem::Kind::StartTag;
            c.position = item.end;
            return item;
        }
        if (n == '!' || n == '?') {
            const std::size_t gt = s.find('>', lt + 2);
            if (gt == std::string_view::npos) return end_of_scan(c);
            c.position = gt + 1;
            continue;
        }
        c.position = lt + 1;
    }
}

// ---- Colour arguments ----

std::optional<std::uint8_t> next_colour_component(std::string_view text, std::size_t& position,
                                                  std::string_view separators) {
    while (position < text.size()) {
        const std::size_t e = text.find_first_of(separators, position);
        const std::string_view piece =
            text.substr(position, e == std::string_view::npos ? e : e - position);
        position = e == std::string_view::npos ? text.size() : e + 1;
        if (piece.empty()) continue;
        double v = 0;
        if (piece.back() == '%') {
            const auto n = mime::detail::parse_decimal(piece.substr(0, piece.size() - 1));
            if (!n) return std::nullopt;
            // 255 / 100 rather than 2.55, whose binary value would round 50% to 127.
            v = std::clamp(*n, 0.0, 100.0) * 255 / 100;
        } else {
            const auto n = mime::detail::parse_decimal(piece);
            if (!n) return std::nullopt;
            v = std::clamp(*n, 0.0, 255.0);
        }
        return static_cast<std::uint8_t>(std::min(std::round(v), 255.0));
    }
    return std::nullopt;
}

}  // namespace fm::mime::stylesheet

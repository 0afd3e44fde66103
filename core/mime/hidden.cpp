#include "mime/hidden.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include <unicode/uchar.h>

#include "base/text.h"
#include "mime/hidden_values.h"
#include "mime/utf8_internal.h"

namespace fm::mime::hidden {
namespace {

// How far left an element must be moved, or its first line indented, before
// its text counts as pushed out of view.
constexpr float kOffscreenPx = 500;

// Calls f(word) for each piece of `text` between white space; stops when f
// returns true and answers whether it did.
template <class F>
bool any_word(std::string_view text, F&& f) {
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        bool white;
        if (c < 0x80) {
            white = c == ' ' || (c >= '\t' && c <= '\r');
        } else {
            white = fm::text::is_white_space(detail::next_code_point(text, i, len));
        }
        if (white) {
            if (start != std::string_view::npos && f(text.substr(start, i - start))) return true;
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    return start != std::string_view::npos && f(text.substr(start));
}

std::size_t count_words(std::string_view text) {
    std::size_t n = 0;
    any_word(text, [&](std::string_view) {
        ++n;
        return false;
    });
    return n;
}

std::string_view nth_word(std::string_view text, std::size_t wanted) {
    std::string_view out;
    std::size_t n = 0;
    any_word(text, [&](std::string_view w) {
        if (n++ == wanted) {
            out = w;
            return true;
        }
        return false;
    });
    return out;
}

bool is_font_shorthand_filler(std::string_view w) {
    static constexpr std::string_view kWords[] = {"bold",     "bolder",    "normal",
                                                  "italic",   "oblique",   "lighter",
                                                  "expanded", "condensed", "small-caps"};
    for (const auto k : kWords)
        if (w == k) return true;
    const auto ends_with = [&](std::string_view s) {
        return w.size() >= s.size() && w.substr(w.size() - s.size()) == s;
    };
    if (ends_with("-condensed") || ends_with("-expanded")) return true;
    if (w.size() >= 3 && w.size() <= 9 &&
        w.find_first_not_of("0123456789") == std::string_view::npos)
        return true;  // a weight
    return false;
}

// The value of a declaration, cleaned and with ASCII letters lowered.
std::pair<std::string, bool> lowered_value(std::string_view raw) {
    auto c = clean_value(raw);
    for (char& ch : c.value) ch = fm::text::ascii_lower(ch);
    return {std::move(c.value), c.important};
}

enum class Property : std::uint8_t {
    Other,
    FontSize,
    Font,
    Display,
    Visibility,
    Opacity,
    Size,
    Overflow,
    TextIndent,
    MarginLeft,
    Margin,
    PaddingLeft,
    Color,
    Background,
};

Property property_of(std::string_view name) {
    // Every element runs this for each declaration: lower the name into a
    // small buffer and compare only the names that share its first letter.
    char buffer[16];
    if (name.size() < 4 || name.size() > sizeof buffer) return Property::Other;
    switch (fm::text::ascii_lower(name[0])) {
        case 'b':
        case 'c':
        case 'd':
        case 'f':
        case 'h':
        case 'm':
        case 'o':
        case 'p':
        case 't':
        case 'v':
        case 'w':
            break;
        default:
            return Property::Other;
    }
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = fm::text::ascii_lower(name[i]);
    const std::string_view n(buffer, name.size());
    switch (n[0]) {
        case 'b':
            if (n == "background" || n == "background-color") return Property::Background;
            break;
        case 'c':
            if (n == "color") return Property::Color;
            break;
        case 'd':
            if (n == "display") return Property::Display;
            break;
        case 'f':
            if (n == "font-size") return Property::FontSize;
            if (n == "font") return Property::Font;
            break;
        case 'h':
            if (n == "height") return Property::Size;
            break;
        case 'm':
            if (n == "margin") return Property::Margin;
            if (n == "margin-left") return Property::MarginLeft;
            if (n == "max-width" || n == "max-height") return Property::Size;
            break;
        case 'o':
            if (n == "opacity") return Property::Opacity;
            if (n == "overflow" || n == "overflow-x" || n == "overflow-y")
                return Property::Overflow;
            break;
        case 'p':
            if (n == "padding-left") return Property::PaddingLeft;
            break;
        case 't':
            if (n == "text-indent") return Property::TextIndent;
            break;
        case 'v':
            if (n == "visibility") return Property::Visibility;
            break;
        case 'w':
            if (n == "width") return Property::Size;
            break;
        default:
            break;
    }
    return Property::Other;
}

// A zero-font contribution of one font size; none for an unknown size.
std::optional<bool> zero_font_of(const FontSize& size, bool parent_zero) {
    switch (size.kind) {
        case FontSizeClass::Absolute:
            return size.non_positive;
        case FontSizeClass::Relative:
            return parent_zero || size.non_positive;
        case FontSizeClass::InheritLike:
            return parent_zero;
        case FontSizeClass::Initial:
            return false;
        case FontSizeClass::Unknown:
            break;
    }
    return std::nullopt;
}

// The size word of a font shorthand: the first word that is no style,
// weight or stretch, cut at its "/" (the line height).
std::optional<std::string_view> font_shorthand_size(std::string_view value) {
    std::optional<std::string_view> out;
    any_word(value, [&](std::string_view w) {
        w = w.substr(0, w.find('/'));
        if (is_font_shorthand_filler(w)) return false;
        out = w;
        return true;
    });
    return out;
}

// The zero-font state from the font sizes an element declares: each known
// size contributes; without any the parent's state carries on.
class ZeroFont {
  public:
    explicit ZeroFont(bool parent) : parent_(parent) {}
    void add(const FontSize& size) {
        if (const auto c = zero_font_of(size, parent_)) {
            any_ = true;
            zero_ = zero_ || *c;
        }
    }
    bool result() const { return any_ ? zero_ : parent_; }

  private:
    bool parent_;
    bool any_ = false;
    bool zero_ = false;
};

struct Colour {
    std::uint32_t kind = 0;
    std::uint32_t rgb = 0;
};

Colour foreground_of(const HiddenStyle& parent, const std::optional<std::string>& declared,
                     const ElementFacts& element) {
    const Colour inherited{parent.foreground_kind, parent.foreground};
    const auto from_class = [&](std::string_view v, bool attribute) -> Colour {
        const auto [cls, rgb] = colour_class(v);
        switch (cls) {
            case ColourClass::InheritLike:
                return inherited;
            case ColourClass::Initial:
                return attribute ? inherited : Colour{colour_kind::kDefault, 0};
            default:
                return {static_cast<std::uint32_t>(cls), rgb};
        }
    };
    if (declared) return from_class(*declared, false);
    if (element.color) {
        const std::string v = fm::text::ascii_lower(fm::text::trim(*element.color));
        return from_class(v, true);
    }
    if (element.name == "a" && element.has_href) return {colour_kind::kKnown, 0x0000EE};
    return inherited;
}

Colour background_of(const HiddenStyle& parent, const std::optional<std::string>& declared,
                     const ElementFacts& element) {
    const Colour inherited{parent.background_kind, parent.background};
    const Colour unknown{colour_kind::kUnknownBackground, 0};
    if (declared) {
        const std::string_view v = *declared;
        if (v.empty() || v == "none" || v == "unset" || v == "initial" || v == "inherit" ||
            v == "transparent")
            return inherited;
        if (v.find("url(") != std::string_view::npos ||
            v.find("gradient") != std::string_view::npos)
            return unknown;
        auto colour = parse_colour(v);
        if (!colour) {
            any_word(v, [&](std::string_view w) {
                colour = parse_colour(w);
                return colour.has_value();
            });
        }
        if (!colour) return nth_word(v, 0) == "transparent" ? inherited : unknown;
        if (colour->alpha <= 0.02f) return inherited;
        if (colour->alpha < 0.95f) return unknown;
        return {colour_kind::kKnown, colour->rgb};
    }
    if (element.bgcolor) {
        const std::string v = fm::text::ascii_lower(fm::text::trim(*element.bgcolor));
        const auto colour = parse_colour(v);
        return colour ? Colour{colour_kind::kKnown, colour->rgb} : unknown;
    }
    return inherited;
}

int channel(std::uint32_t rgb, int shift) {
    return static_cast<int>((rgb >> shift) & 0xFF);
}

}  // namespace

std::vector<std::string_view> reason_names(HiddenReasons reasons) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "comment",   "display_none",    "visibility_hidden", "zero_opacity",
        "zero_font", "invisible_color", "offscreen",         "hidden_attribute",
        "zero_size", "not_rendered",    "collapsed_details", "text_indent"};
    std::vector<std::string_view> out;
    for (std::size_t bit = 0; bit < kNames.size(); ++bit)
        if (reasons & (1u << bit)) out.push_back(kNames[bit]);
    return out;
}

bool has_hidden_word(std::string_view value) {
    return any_word(value, [](std::string_view w) { return w == "hidden"; });
}

HiddenStyle evaluate_style(HiddenStyle& parent,
                           std::span<const stylesheet::DeclarationView> declarations,
                           const ElementFacts& element, bool analyse) {
    ZeroFont zero_font(parent.zero_font);
    if (!analyse) {
        for (const auto& d : declarations)
            if (property_of(d.name) == Property::FontSize)
                zero_font.add(font_size_class(split_important(d.value).value, false));
        HiddenStyle out = parent;
        out.zero_font = zero_font.result();
        out.closed_details = false;
        out.summary_seen = false;
        out.own_reasons = 0;
        return out;
    }

    HiddenReasons own = 0;
    HiddenReasons indent = 0;
    if (element.has_hidden) own |= reason::kHiddenAttribute;
    if (parent.closed_details) {
        if (element.name == "summary" && !parent.summary_seen)
            parent.summary_seen = true;
        else
            own |= reason::kCollapsedDetails;
    }

    bool zero_size = false;
    bool hidden_overflow = false;
    std::optional<float> margin_left;
    float padding_left = 0;
    std::optional<std::string> color;
    bool color_important = false;
    std::optional<std::string> background;
    bool background_important = false;
    for (const auto& d : declarations) {
        const Property p = property_of(d.name);
        if (p == Property::Other) continue;
        auto [v, important] = lowered_value(d.value);
        switch (p) {
            case Property::FontSize:
                zero_font.add(font_size_class(v, true));
                break;
            case Property::Font:
                if (const auto size = font_shorthand_size(v))
                    zero_font.add(font_size_class(*size, true));
                break;
            case Property::Display:
                if (v == "none") own |= reason::kDisplayNone;
                break;
            case Property::Visibility:
                if (v == "hidden" || v == "collapse") own |= reason::kVisibilityHidden;
                break;
            case Property::Opacity:
                if (const auto n = parse_number(v); n && ((n->unit.empty() && n->number <= 0.01f) ||
                                                          (n->unit == "%" && n->number <= 1.0f)))
                    own |= reason::kZeroOpacity;
                break;
            case Property::Size:
                if (is_non_positive(v)) zero_size = true;
                break;
            case Property::Overflow:
                if (has_hidden_word(v)) hidden_overflow = true;
                break;
            case Property::TextIndent:
                if (const auto px = length_px(v); px && std::abs(*px) >= kOffscreenPx)
                    indent |= reason::kTextIndent;
                break;
            case Property::MarginLeft:
                if (const auto px = length_px(v)) margin_left = px;
                break;
            case Property::Margin: {
                const std::size_t words = count_words(v);
                std::size_t index = 0;
                if (words == 1)
                    index = 0;
                else if (words == 2 || words == 3)
                    index = 1;
                else if (words == 4)
                    index = 3;
                else
                    break;
                if (const auto px = length_px(nth_word(v, index))) margin_left = px;
                break;
            }
            case Property::PaddingLeft:
                padding_left = length_px(v).value_or(0);
                break;
            case Property::Color:
                if (!color || !color_important || important) {
                    color = std::move(v);
                    color_important = important;
                }
                break;
            case Property::Background:
                if (!background || !background_important || important) {
                    background = std::move(v);
                    background_important = important;
                }
                break;
            default:
                break;
        }
    }
    if (hidden_overflow && zero_size) own |= reason::kZeroSize;
    if (margin_left && *margin_left <= -kOffscreenPx && -*margin_left > padding_left)
        own |= reason::kOffscreen;

    HiddenStyle out;
    const Colour fg = foreground_of(parent, color, element);
    const Colour bg = background_of(parent, background, element);
    out.foreground_kind = fg.kind;
    out.foreground = fg.rgb;
    out.background_kind = bg.kind;
    out.background = bg.rgb;
    out.reasons = static_cast<HiddenReasons>(parent.reasons | own);
    out.indent_reasons = static_cast<HiddenReasons>(parent.indent_reasons | indent);
    out.zero_font = zero_font.result();
    out.closed_details = element.name == "details" && !element.has_open;
    out.summary_seen = false;
    out.own_reasons = own;
    return out;
}

HiddenReasons text_reasons(const HiddenStyle& style, bool visual_checks) {
    HiddenReasons out = style.zero_font ? reason::kZeroFont : 0;
    if (!visual_checks) return out;
    bool invisible = style.foreground_kind == colour_kind::kTransparent;
    if (!invisible && style.foreground_kind <= colour_kind::kKnown) {
        const std::uint32_t fg =
            style.foreground_kind == colour_kind::kKnown ? style.foreground : 0;
        if (style.background_kind == colour_kind::kKnown) {
            invisible = true;
            for (const int shift : {16, 8, 0})
                if (std::abs(channel(fg, shift) - channel(style.background, shift)) > 4)
                    invisible = false;
        } else if (style.background_kind == colour_kind::kDefault) {
            invisible = channel(fg, 16) >= 250 && channel(fg, 8) >= 250 && channel(fg, 0) >= 250;
        }
    }
    if (invisible) out |= reason::kInvisibleColor;
    if (style.closed_details) out |= reason::kCollapsedDetails;
    return out;
}

// ---- Raw scan ----

namespace {

bool is_ascii_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// A letter, or with `digits` a digit, at `i` (ASCII or Unicode); `len` is
// the length of the character read.
bool is_word_char(std::string_view s, std::size_t i, std::size_t& len, bool digits) {
    const auto c = static_cast<unsigned char>(s[i]);
    len = 1;
    if (c < 0x80) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return letter || (digits && c >= '0' && c <= '9');
    }
    const char32_t cp = detail::next_code_point(s, i, len);
    if (u_isUAlphabetic(static_cast<UChar32>(cp))) return true;
    if (!digits) return false;
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool holds_letter(std::string_view word) {
    std::size_t len = 1;
    for (std::size_t i = 0; i < word.size(); i += len)
        if (is_word_char(word, i, len, false)) return true;
    return false;
}

bool is_conditional_comment(std::string_view content) {
    const std::string_view t = fm::text::trim(content);
    for (const std::string_view p : {"[if", "[endif", "![endif", "<![endif"})
        if (t.substr(0, p.size()) == p) return true;
    return false;
}

bool wordy_comment(std::string_view content) {
    if (is_conditional_comment(content)) return false;
    std::size_t words = 0;
    return any_word(content, [&](std::string_view w) { return holds_letter(w) && ++words > 2; });
}

// After "<", one of the never-rendered elements whose name is not continued.
std::string_view unrendered_element_at(std::string_view s, std::size_t after_lt) {
    for (const std::string_view name : {"script", "template", "noscript"}) {
        if (s.size() - after_lt < name.size() ||
            !fm::text::iequals(s.substr(after_lt, name.size()), name))
            continue;
        const std::size_t next = after_lt + name.size();
        if (next == s.size() || is_ascii_white(s[next]) || s[next] == '/' || s[next] == '>')
            return name;
    }
    return {};
}

// The "<" of the first "</name" (ASCII case ignored) from `from`, or the end.
std::size_t find_end_tag(std::string_view s, std::size_t from, std::string_view name) {
    for (;;) {
        const std::size_t k = s.find("</", from);
        if (k == std::string_view::npos) return s.size();
        if (s.size() - (k + 2) >= name.size() &&
            fm::text::iequals(s.substr(k + 2, name.size()), name))
            return k;
        from = k + 2;
    }
}

// A letter or digit outside nested "<" ... ">" pairs.
bool has_rendered_char(std::string_view content) {
    int depth = 0;
    std::size_t len = 1;
    for (std::size_t i = 0; i < content.size(); i += len) {
        len = 1;
        const char c = content[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            if (depth > 0) --depth;
        } else if (depth == 0 && is_word_char(content, i, len, true)) {
            return true;
        }
    }
    return false;
}

}  // namespace

HiddenReasons scan_raw_html(std::string_view s) {
    constexpr HiddenReasons kAll = reason::kComment | reason::kNotRendered;
    HiddenReasons out = 0;
    std::size_t pos = 0;
    while (out != kAll) {
        const void* hit =
            pos < s.size() ? std::memchr(s.data() + pos, '<', s.size() - pos) : nullptr;
        if (!hit) break;
        const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        pos = lt + 1;
        if (pos >= s.size()) break;
        const char n = s[pos];
        if (n == '!') {
            if (s.compare(lt, 4, "<!--") != 0) continue;
            const std::size_t close = s.find("-->", lt + 4);
            const std::size_t end = close == std::string_view::npos ? s.size() : close;
            if (!(out & reason::kComment) && wordy_comment(s.substr(lt + 4, end - lt - 4)))
                out |= reason::kComment;
            pos = close == std::string_view::npos ? s.size() : close + 3;
            continue;
        }
        const char lower = fm::text::ascii_lower(n);
        if (lower != 's' && lower != 't' && lower != 'n') continue;
        const std::string_view name = unrendered_element_at(s, pos);
        if (name.empty()) continue;
        const std::size_t tag_end = s.find('>', pos + name.size());
        const std::size_t content_start =
            tag_end == std::string_view::npos ? s.size() : tag_end + 1;
        const std::size_t content_end = find_end_tag(s, content_start, name);
        if (!(out & reason::kNotRendered) &&
            has_rendered_char(s.substr(content_start, content_end - content_start)))
            out |= reason::kNotRendered;
        pos = content_end;
    }
    return out;
}

}  // namespace fm::mime::hidden

#include "mime/hidden_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.h"

namespace fm::mime::hidden {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A finite decimal number of digits and one "." filling the whole text (no
// exponent, no sign).
std::optional<double> read_run(std::string_view run) {
    std::uint64_t digits = 0;
    int fraction = -1;
    std::size_t count = 0;
    for (const char c : run) {
        if (c == '.') {
            if (fraction >= 0) return std::nullopt;
            fraction = 0;
        } else if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            if (fraction >= 0) ++fraction;
            ++count;
        } else {
            return std::nullopt;
        }
    }
    if (count == 0) return std::nullopt;
    // Up to 15 digits the integer and the power of ten are exact doubles, so
    // one division rounds once, as from_chars would.
    if (count <= 15) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        return static_cast<double>(digits) / kPowers[fraction < 0 ? 0 : fraction];
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    if (ec != std::errc{} || end != run.data() + run.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::uint8_t to_channel(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

struct NamedColour {
    std::string_view name;
    std::uint32_t rgb;
};

constexpr NamedColour kNamedColours[] = {
    {"red", 0xFF0000},        {"blue", 0x0000FF},        {"gray", 0x808080},
    {"grey", 0x808080},       {"navy", 0x000080},        {"teal", 0x008080},
    {"snow", 0xFFFAFA},       {"black", 0x000000},       {"white", 0xFFFFFF},
    {"green", 0x008000},      {"olive", 0x808000},       {"ivory", 0xFFFFF0},
    {"beige", 0xF5F5DC},      {"silver", 0xC0C0C0},      {"maroon", 0x800000},
    {"purple", 0x800080},     {"orange", 0xFFA500},      {"yellow", 0xFFFF00},
    {"darkred", 0x8B0000},    {"darkgray", 0xA9A9A9},    {"darkgrey", 0xA9A9A9},
    {"darkblue", 0x00008B},   {"lightgray", 0xD3D3D3},   {"lightgrey", 0xD3D3D3},
    {"darkgreen", 0x006400},  {"gainsboro", 0xDCDCDC},   {"aliceblue", 0xF0F8FF},
    {"whitesmoke", 0xF5F5F5}, {"lightyellow", 0xFFFFE0},
};

std::optional<CssColour> parse_hex_colour(std::string_view digits) {
    std::uint32_t v[8] = {};
    if (digits.size() > 8) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int d = fm::text::hex_value(static_cast<unsigned char>(digits[i]));
        if (d < 0) return std::nullopt;
        v[i] = static_cast<std::uint32_t>(d);
    }
    switch (digits.size()) {
        case 3:
        case 4: {
            const std::uint32_t rgb = (v[0] * 17) << 16 | (v[1] * 17) << 8 | (v[2] * 17);
            const float alpha = digits.size() == 4 ? static_cast<float>(v[3] * 17) / 255.0f : 1.0f;
            return CssColour{rgb, alpha};
        }
        case 6:
        case 8: {
            const std::uint32_t rgb =
                (v[0] << 4 | v[1]) << 16 | (v[2] << 4 | v[3]) << 8 | (v[4] << 4 | v[5]);
            const float alpha =
                digits.size() == 8 ? static_cast<float>(v[6] << 4 | v[7]) / 255.0f : 1.0f;
            return CssColour{rgb, alpha};
        }
        default:
            return std::nullopt;
    }
}

// A number, or a percentage divided by 100.
std::optional<double> number_or_fraction(std::string_view t) {
    const auto n = parse_number(t);
    if (!n) return std::nullopt;
    if (n->unit.empty()) return n->number;
    if (n->unit == "%") return n->number / 100.0;
    return std::nullopt;
}

std::optional<std::uint8_t> rgb_component(std::string_view t) {
    const auto n = parse_number(t);
    if (!n) return std::nullopt;
    if (n->unit.empty()) return to_channel(std::clamp<double>(n->number, 0, 255));
    // Scaled as 255 / 100 rather than by 2.55, whose binary value is a
    // little low and would round 50% down to 127.
    if (n->unit == "%") return to_channel(std::clamp<double>(n->number, 0, 100) * 255 / 100);
    return std::nullopt;
}

std::optional<double> hue_degrees(std::string_view t) {
    const auto n = parse_number(t);
    if (!n) return std::nullopt;
    double deg = n->number;
    if (n->unit.empty() || n->unit == "deg") {
    } else if (n->unit == "grad") {
        deg *= 0.9;
    } else if (n->unit == "rad") {
        deg *= 57.295776;
    } else if (n->unit == "turn") {
        deg *= 360;
    } else {
        return std::nullopt;
    }
    deg = std::fmod(deg, 360.0);
    if (deg < 0) deg += 360.0;
    return deg;
}

std::optional<double> percent(std::string_view t) {
    const auto n = parse_number(t);
    if (!n || !(n->unit.empty() || n->unit == "%")) return std::nullopt;
    return std::clamp<double>(n->number, 0, 100) / 100.0;
}

// CSS Color's HSL to sRGB conversion.
std::uint32_t hsl_to_rgb(double hue, double saturation, double lightness) {
    const auto f = [&](double n) {
        const double k = std::fmod(n + hue / 30.0, 12.0);
        const double a = saturation * std::min(lightness, 1 - lightness);
        return lightness - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    return std::uint32_t{to_channel(f(0) * 255)} << 16 |
           std::uint32_t{to_channel(f(8) * 255)} << 8 | to_channel(f(4) * 255);
}

}  // namespace

ImportantSplit split_important(std::string_view value) {
    std::string_view v = fm::text::trim(value);
    while (!v.empty() && v.back() == ';') v.remove_suffix(1);
    v = fm::text::trim_end(v);
    const std::size_t bang = v.rfind('!');
    if (bang != std::string_view::npos &&
        fm::text::iequals(fm::text::trim(v.substr(bang + 1)), "important"))
        return {fm::text::trim_end(v.substr(0, bang)), true};
    return {v, false};
}

CleanValue clean_value(std::string_view value) {
    if (value.find("/*") == std::string_view::npos) {
        const auto s = split_important(value);
        return {std::string(s.value), s.important};
    }
    std::string text;
    text.reserve(value.size());
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t open = value.find("/*", pos);
        if (open == std::string_view::npos) {
            text.append(value.substr(pos));
            break;
        }
        text.append(value.substr(pos, open - pos));
        text.push_back(' ');
        const std::size_t close = value.find("*/", open + 2);
        if (close == std::string_view::npos) break;
        pos = close + 2;
    }
    const auto s = split_important(text);
    return {std::string(s.value), s.important};
}

std::optional<CssNumber> parse_number(std::string_view text) {
    const std::string_view t = fm::text::trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const std::size_t run_start = i;
    while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) ++i;
    if (i == run_start) return std::nullopt;
    const auto run = read_run(t.substr(run_start, i - run_start));
    if (!run) return std::nullopt;
    const auto number = static_cast<float>(negative ? -*run : *run);
    if (!std::isfinite(number)) return std::nullopt;
    return CssNumber{number, fm::text::trim_end(t.substr(i))};
}

std::string_view strip_calc(std::string_view text) {
    std::string_view t = fm::text::trim(text);
    for (;;) {
        if (t.empty() || t.back() != ')') return t;
        if (starts_with(t, "calc(")) {
            t = fm::text::trim(t.substr(5, t.size() - 6));
        } else if (starts_with(t, "(")) {
            t = fm::text::trim(t.substr(1, t.size() - 2));
        } else {
            return t;
        }
    }
}

bool is_non_positive(std::string_view length) {
    const auto n = parse_number(strip_calc(length));
    if (!n || n->number > 0) return false;
    return n->unit.empty() || n->unit == "%" ||
           std::all_of(n->unit.begin(), n->unit.end(), is_ascii_letter);
}

std::optional<float> length_px(std::string_view length) {
    const auto n = parse_number(strip_calc(length));
    if (!n) return std::nullopt;
    struct Unit {
        std::string_view name;
        float factor;
    };
    static constexpr Unit kUnits[] = {{"", 1},    {"px", 1},     {"pt", 1.3333334f},
                                      {"pc", 16}, {"em", 16},    {"rem", 16},
                                      {"in", 96}, {"cm", 37.8f}, {"mm", 3.78f}};
    for (const auto& u : kUnits)
        if (n->unit == u.name) return n->number * u.factor;
    return std::nullopt;
}

FontSize font_size_class(std::string_view value, bool css) {
    // Lowered into a small buffer; sizes are short.
    const std::string_view trimmed = fm::text::trim(value);
    char buffer[32];
    std::string long_value;
    std::string_view v;
    if (trimmed.size() <= sizeof buffer) {
        for (std::size_t i = 0; i < trimmed.size(); ++i)
            buffer[i] = fm::text::ascii_lower(trimmed[i]);
        v = std::string_view(buffer, trimmed.size());
    } else {
        long_value = fm::text::ascii_lower(trimmed);
        v = long_value;
    }
    if (v == "unset" || v == "inherit") return {FontSizeClass::InheritLike, false};
    if (v == "initial") return {FontSizeClass::Initial, false};
    if (v == "smaller" || v == "larger") return {FontSizeClass::Relative, false};
    static constexpr std::string_view kAbsolute[] = {
        "small", "medium", "large", "x-small", "x-large", "xx-small", "xx-large", "xxx-large"};
    for (const auto k : kAbsolute)
        if (v == k) return {FontSizeClass::Absolute, false};

    const auto n = parse_number(css ? strip_calc(v) : v);
    if (!n) return {};
    FontSize out;
    static constexpr std::string_view kAbsoluteUnits[] = {"q",  "px", "pt", "pc",  "cm",   "mm",
                                                          "in", "vw", "vh", "rem", "vmin", "vmax"};
    static constexpr std::string_view kRelativeUnits[] = {"%", "em", "ex", "ch", "lh"};
    if (n->unit.empty()) {
        out.kind = n->number == 0 ? FontSizeClass::Absolute : FontSizeClass::Unknown;
    } else if (std::find(std::begin(kAbsoluteUnits), std::end(kAbsoluteUnits), n->unit) !=
               std::end(kAbsoluteUnits)) {
        out.kind = FontSizeClass::Absolute;
    } else if (std::find(std::begin(kRelativeUnits), std::end(kRelativeUnits), n->unit) !=
               std::end(kRelativeUnits)) {
        out.kind = FontSizeClass::Relative;
    }
    if (css) {
        out.non_positive = n->number <= 0;
    } else {
        std::string_view rest = split_important(v).value;
        if (ends_with(rest, "px")) rest.remove_suffix(2);
        rest = fm::text::trim(rest);
        bool negative = false;
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
            negative = rest[0] == '-';
            rest.remove_prefix(1);
        }
        const auto m = read_run(rest);
        out.non_positive = m && (negative ? -*m : *m) <= 0;
    }
    return out;
}

std::optional<ColourArgs> split_colour_args(std::string_view args) {
    const std::size_t slash = args.find('/');
    const std::string_view head = args.substr(0, slash);
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    std::size_t pos = 0;
    constexpr std::string_view kSeparators = ", \t\n\f\r";
    while (pos < head.size()) {
        const std::size_t start = head.find_first_not_of(kSeparators, pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = head.find_first_of(kSeparators, start);
        if (count == parts.size()) return std::nullopt;
        parts[count++] = head.substr(start, end == std::string_view::npos ? end : end - start);
        pos = end == std::string_view::npos ? head.size() : end;
    }
    std::optional<std::string_view> alpha_text;
    if (slash != std::string_view::npos) {
        if (count != 3) return std::nullopt;
        alpha_text = fm::text::trim(args.substr(slash + 1));
    } else if (count == 4) {
        alpha_text = parts[3];
    } else if (count != 3) {
        return std::nullopt;
    }
    ColourArgs out{{parts[0], parts[1], parts[2]}, 1.0f};
    if (alpha_text) {
        const auto a = number_or_fraction(*alpha_text);
        if (!a) return std::nullopt;
        out.alpha = static_cast<float>(std::clamp(*a, 0.0, 1.0));
    }
    return out;
}

std::optional<CssColour> parse_colour(std::string_view text) {
    const std::string_view t = fm::text::trim(text);
    if (starts_with(t, "#")) return parse_hex_colour(t.substr(1));
    for (const auto& c : kNamedColours)
        if (t == c.name) return CssColour{c.rgb, 1.0f};
    const std::size_t open = t.find('(');
    if (open == std::string_view::npos || t.back() != ')') return std::nullopt;
    const std::string_view name = t.substr(0, open);
    const auto args = split_colour_args(t.substr(open + 1, t.size() - open - 2));
    if (!args) return std::nullopt;
    if (name == "rgb" || name == "rgba") {
        const auto r = rgb_component(args->components[0]);
        const auto g = rgb_component(args->components[1]);
        const auto b = rgb_component(args->components[2]);
        if (!r || !g || !b) return std::nullopt;
        return CssColour{std::uint32_t{*r} << 16 | std::uint32_t{*g} << 8 | *b, args->alpha};
    }
    if (name == "hsl" || name == "hsla") {
        const auto h = hue_degrees(args->components[0]);
        const auto s = percent(args->components[1]);
        const auto l = percent(args->components[2]);
        if (!h || !s || !l) return std::nullopt;
        return CssColour{hsl_to_rgb(*h, *s, *l), args->alpha};
    }
    return std::nullopt;
}

std::pair<ColourClass, std::uint32_t> colour_class(std::string_view value) {
    if (value == "unset" || value == "inherit" || value == "currentcolor")
        return {ColourClass::InheritLike, 0};
    if (value == "initial") return {ColourClass::Initial, 0};
    if (value == "transparent") return {ColourClass::Transparent, 0};
    const auto c = parse_colour(value);
    if (!c) return {ColourClass::Unrecognised, 0};
    return {c->alpha >= 0.1f ? ColourClass::Opaque : ColourClass::Transparent, c->rgb};
}

std::optional<std::uint8_t> hex_value_at(std::string_view text, std::size_t position) {
    if (position >= text.size() || text.size() - position < 2) return std::nullopt;
    if (text[position] == '+') {
        const int d = fm::text::hex_value(static_cast<unsigned char>(text[position + 1]));
        if (d < 0) return std::nullopt;
        return static_cast<std::uint8_t>(d);
    }
    const int hi = fm::text::hex_value(static_cast<unsigned char>(text[position]));
    const int lo = fm::text::hex_value(static_cast<unsigned char>(text[position + 1]));
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi << 4 | lo);
}

}  // namespace fm::mime::hidden

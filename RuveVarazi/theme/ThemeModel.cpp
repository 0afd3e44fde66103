#include "theme/ThemeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fm::ui {

namespace {

constexpr std::array<std::string_view, kThemeTokenCount> kTokenNames = {
    "accent", "onAccent", "accentHover", "accentPressed", "text", "textSubdued", "secondaryText", "icon",
    "panel", "sidebar", "field", "line", "hairline", "active", "focusRing", "selection", "selectionEmphasized",
    "onSelectionEmphasized", "hover", "pressed", "syncOK", "unread", "flag", "vip", "highlight", "chipText",
    "danger", "dangerTint", "notice", "noticeText", "noticeIcon",
};
constexpr std::array<std::string_view, kThemeVariantCount> kVariantNames = {"light", "dark", "highContrastLight",
                                                                            "highContrastDark"};

// Spaces and tabs, and the Unicode space separators, as UTF-8.
std::string_view trimSpaces(std::string_view s) {
    auto leading = [](std::string_view v) -> std::size_t {
        if (v.empty()) return 0;
        const auto c = static_cast<unsigned char>(v[0]);
        if (c == ' ' || c == '\t') return 1;
        if (v.starts_with("\xC2\xA0")) return 2;                                      // U+00A0
        if (v.starts_with("\xE1\x9A\x80")) return 3;                                  // U+1680
        if (v.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(v[1]) == 0x80) {  // U+2000-U+200A, U+202F
            const auto d = static_cast<unsigned char>(v[2]);
            if ((d >= 0x80 && d <= 0x8A) || d == 0xAF) return 3;
        }
        if (v.starts_with("\xE2\x81\x9F")) return 3;  // U+205F
        if (v.starts_with("\xE3\x80\x80")) return 3;  // U+3000
        return 0;
    };
    auto trailing = [&](std::string_view v) -> std::size_t {
        for (std::size_t n : {1u, 2u, 3u}) {
            if (v.size() >= n && leading(v.substr(v.size() - n)) == n) return n;
        }
        return 0;
    };
    while (std::size_t n = leading(s)) s.remove_prefix(n);
    while (std::size_t n = trailing(s)) s.remove_suffix(n);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int toByte(double v) {
    if (!(v > 0)) return 0;
    return static_cast<int>(std::round(std::min(v, 1.0) * 255.0));
}

double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

const std::array<ThemeToken, kThemeTokenCount>& allThemeTokens() {
    static const auto tokens = [] {
        std::array<ThemeToken, kThemeTokenCount> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<ThemeToken>(i);
        return t;
    }();
    return tokens;
}

const std::array<ThemeVariant, kThemeVariantCount>& allThemeVariants() {
    static const std::array<ThemeVariant, kThemeVariantCount> variants = {
        ThemeVariant::light, ThemeVariant::dark, ThemeVariant::highContrastLight, ThemeVariant::highContrastDark};
    return variants;
}

std::string_view tokenName(ThemeToken token) { return kTokenNames[position(token)]; }

std::optional<ThemeToken> tokenFromName(std::string_view name) {
    for (std::size_t i = 0; i < kTokenNames.size(); ++i) {
        if (kTokenNames[i] == name) return static_cast<ThemeToken>(i);
    }
    return std::nullopt;
}

std::string_view variantName(ThemeVariant variant) { return kVariantNames[position(variant)]; }

std::optional<ThemeVariant> variantFromName(std::string_view name) {
    for (std::size_t i = 0; i < kVariantNames.size(); ++i) {
        if (kVariantNames[i] == name) return static_cast<ThemeVariant>(i);
    }
    return std::nullopt;
}

std::optional<ThemeRGBA> ThemeRGBA::fromHex(std::string_view text) {
    const std::string_view s = trimSpaces(text);
    if (!s.starts_with('#')) return std::nullopt;
    const std::string_view digits = s.substr(1);
    if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
    int bytes[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hexDigit(digits[i]);
        const int lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i / 2] = hi * 16 + lo;
    }
    return ThemeRGBA{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0};
}

std::string ThemeRGBA::hexString() const {
    char buf[16];
    const int a = toByte(alpha);
    if (a == 255) {
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", toByte(red), toByte(green), toByte(blue));
    } else {
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", toByte(red), toByte(green), toByte(blue), a);
    }
    return buf;
}

ThemeRGBA ThemeRGBA::overlaid(const ThemeRGBA& overlay) const {
    ThemeRGBA base = *this;
    if (base.alpha < 1) {
        base.red = base.red * base.alpha + (1 - base.alpha);
        base.green = base.green * base.alpha + (1 - base.alpha);
        base.blue = base.blue * base.alpha + (1 - base.alpha);
    }
    const double a = overlay.alpha;
    return {base.red * (1 - a) + overlay.red * a, base.green * (1 - a) + overlay.green * a,
            base.blue * (1 - a) + overlay.blue * a, 1.0};
}

double relativeLuminance(const ThemeRGBA& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double contrastRatio(const ThemeRGBA& a, const ThemeRGBA& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ThemeRGBA ThemeDefinition::color(ThemeToken token, ThemeVariant variant) const {
    if (const auto& own = variants[position(variant)][position(token)]) return *own;
    if (this != &defaultTheme()) {
        if (const auto& fallback = defaultTheme().variants[position(variant)][position(token)]) return *fallback;
    }
    return {0, 0, 0, 1};
}

ThemeRGBA ThemeDefinition::accountColor(std::size_t slot, ThemeVariant variant) const {
    const auto& list = accountColors.size() > slot ? accountColors : defaultTheme().accountColors;
    const ThemeAccountColor& pair = list[slot % list.size()];
    return isDark(variant) ? pair.dark : pair.light;
}

std::array<ThemeRGBA, 5> ThemeDefinition::quoteColors(ThemeVariant variant) const {
    ThemeRGBA panel = color(ThemeToken::panel, variant);
    if (panel.alpha < 1) panel = ThemeRGBA{1, 1, 1, 1}.overlaid(panel);
    const ThemeRGBA text = color(ThemeToken::text, variant);
    const double target = isHighContrast(variant) ? 4.5 : 3.0;
    const ThemeRGBA bases[5] = {color(ThemeToken::accent, variant), accountColor(0, variant),
                                accountColor(7, variant), accountColor(1, variant), accountColor(3, variant)};
    std::array<ThemeRGBA, 5> out{};
    for (std::size_t i = 0; i < 5; ++i) {
        ThemeRGBA c = bases[i];
        c.alpha = 1;
        for (int step = 0; contrastRatio(c, panel) < target && step < 12; ++step) {
            c.red += (text.red - c.red) * 0.15;
            c.green += (text.green - c.green) * 0.15;
            c.blue += (text.blue - c.blue) * 0.15;
        }
        out[i] = c;
    }
    return out;
}

}  // namespace fm::ui

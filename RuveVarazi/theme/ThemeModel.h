// The theme model: 31 colour tokens given for four appearance variants,
// plus twelve account colour pairs. Plain values, compared field by field;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm::ui {

// Declared order matters: it is the order of theme files, of issue lists and
// of the resolved colour tables.
enum class ThemeToken : std::uint8_t {
    accent, onAccent, accentHover, accentPressed, text, textSubdued, secondaryText, icon, panel, sidebar,
    field, line, hairline, active, focusRing, selection, selectionEmphasized, onSelectionEmphasized, hover,
    pressed, syncOK, unread, flag, vip, highlight, chipText, danger, dangerTint, notice, noticeText, noticeIcon,
};
inline constexpr std::size_t kThemeTokenCount = 31;

enum class ThemeVariant : std::uint8_t { light, dark, highContrastLight, highContrastDark };
inline constexpr std::size_t kThemeVariantCount = 4;
inline constexpr std::size_t kAccountColorCount = 12;

const std::array<ThemeToken, kThemeTokenCount>& allThemeTokens();
const std::array<ThemeVariant, kThemeVariantCount>& allThemeVariants();

// The raw names used in theme files: exactly the case names.
std::string_view tokenName(ThemeToken token);
std::optional<ThemeToken> tokenFromName(std::string_view name);
std::string_view variantName(ThemeVariant variant);
std::optional<ThemeVariant> variantFromName(std::string_view name);

inline constexpr std::size_t position(ThemeToken t) { return static_cast<std::size_t>(t); }
inline constexpr std::size_t position(ThemeVariant v) { return static_cast<std::size_t>(v); }
inline constexpr bool isDark(ThemeVariant v) { return v == ThemeVariant::dark || v == ThemeVariant::highContrastDark; }
inline constexpr bool isHighContrast(ThemeVariant v) {
    return v == ThemeVariant::highContrastLight || v == ThemeVariant::highContrastDark;
}
inline constexpr ThemeVariant baseVariant(ThemeVariant v) {
    return v == ThemeVariant::highContrastLight ? ThemeVariant::light
           : v == ThemeVariant::highContrastDark ? ThemeVariant::dark
                                                 : v;
}
// The variant for a dark/light appearance with or without high contrast.
inline constexpr ThemeVariant variantFor(bool dark, bool highContrast) {
    return highContrast ? (dark ? ThemeVariant::highContrastDark : ThemeVariant::highContrastLight)
                        : (dark ? ThemeVariant::dark : ThemeVariant::light);
}

// One sRGB colour, channels nominally in 0...1.
struct ThemeRGBA {
    double red = 0, green = 0, blue = 0, alpha = 1;

    // "#RRGGBB" or "#RRGGBBAA" with surrounding spaces and tabs (not line
    // breaks); anything else is no colour.
    static std::optional<ThemeRGBA> fromHex(std::string_view text);
    static constexpr ThemeRGBA fromRgb24(std::uint32_t rgb, double alpha = 1.0) {
        return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
    }
    // "#RRGGBB", with "AA" only when the alpha byte is not 255.
    std::string hexString() const;
    // This colour (flattened over white when translucent) with `overlay` laid
    // on top at the overlay's alpha; always opaque.
    ThemeRGBA overlaid(const ThemeRGBA& overlay) const;
    // This colour laid over `base`: base.overlaid(*this).
    ThemeRGBA composited(const ThemeRGBA& base) const { return base.overlaid(*this); }

    friend bool operator==(const ThemeRGBA&, const ThemeRGBA&) = default;
};

// WCAG 2 relative luminance and contrast ratio (opaque colours).
double relativeLuminance(const ThemeRGBA& c);
double contrastRatio(const ThemeRGBA& a, const ThemeRGBA& b);

struct ThemeAccountColor {
    ThemeRGBA light;  // light and high-contrast light
    ThemeRGBA dark;   // dark and high-contrast dark
    friend bool operator==(const ThemeAccountColor&, const ThemeAccountColor&) = default;
};

struct ThemeDefinition {
    using TokenColors = std::array<std::optional<ThemeRGBA>, kThemeTokenCount>;

    std::string name;
    std::string author;
    std::string version;
    std::array<TokenColors, kThemeVariantCount> variants{};  // none: not given
    std::vector<ThemeAccountColor> accountColors;

    // The definition's own colour, else the default theme's, else opaque black.
    ThemeRGBA color(ThemeToken token, ThemeVariant variant) const;
    // Account colour `slot` from this definition when it has one, else the
    // default theme's, in the member the variant uses.
    ThemeRGBA accountColor(std::size_t slot, ThemeVariant variant) const;
    // The five quote colours of a variant.
    std::array<ThemeRGBA, 5> quoteColors(ThemeVariant variant) const;

    void set(ThemeToken token, ThemeVariant variant, ThemeRGBA color) {
        variants[position(variant)][position(token)] = color;
    }

    // The compiled-in default theme, built once.
    static const ThemeDefinition& defaultTheme();

    friend bool operator==(const ThemeDefinition&, const ThemeDefinition&) = default;
};

// The built-in theme ids in the order every list shows them; the first is
// the default theme.
inline constexpr std::array<std::string_view, 4> builtInThemeIDs = {"feldmirran", "paper", "sage", "midnight"};

}  // namespace fm::ui

// The compiled-in default theme "feldmirran": every token in all four
// variants and all twelve account colours. Every other theme is completed
// over it and every colour lookup falls back to it.
#include "theme/ThemeModel.h"

namespace fm::ui {

namespace {

using V = std::array<ThemeRGBA, kThemeVariantCount>;

// An omitted high-contrast value repeats the light (or dark) one.
constexpr V hexVariants(std::uint32_t light, std::uint32_t dark, std::int64_t hcLight = -1, std::int64_t hcDark = -1) {
    return {ThemeRGBA::fromRgb24(light), ThemeRGBA::fromRgb24(dark),
            ThemeRGBA::fromRgb24(hcLight < 0 ? light : static_cast<std::uint32_t>(hcLight)),
            ThemeRGBA::fromRgb24(hcDark < 0 ? dark : static_cast<std::uint32_t>(hcDark))};
}

constexpr ThemeRGBA rgba(int r, int g, int b, double a) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

ThemeDefinition makeDefaultTheme() {
    using T = ThemeToken;
    const std::pair<ThemeToken, V> tokens[] = {
        {T::accent, hexVariants(0x5B5BD6, 0x8B8BF5, 0x3F3FB0, 0xA9A9FF)},
        {T::onAccent, hexVariants(0xFFFFFF, 0x0B0C0F)},
        {T::accentHover, hexVariants(0x5454C5, 0x9494F6, 0x3A3AA2, 0xB0B0FF)},
        {T::accentPressed, hexVariants(0x4C4CB4, 0x9E9EF7, 0x353594, 0xB7B7FF)},
        {T::text, hexVariants(0x111318, 0xECEDF0)},
        {T::textSubdued, hexVariants(0x3A3E4A, 0xC4C7CF, 0x111318, 0xECEDF0)},
        {T::secondaryText, hexVariants(0x5A5F6E, 0x9EA3AF, 0x343844, 0xD2D5DC)},
        {T::icon, hexVariants(0x4A4F5C, 0xB4B8C2, 0x262A33, 0xDCDFE5)},
        {T::panel, hexVariants(0xFFFFFF, 0x15161A)},
        {T::sidebar, hexVariants(0xF4F5F7, 0x17181B)},
        {T::field, hexVariants(0xF1F2F5, 0x1F2026, 0xE2E4EA, 0x2C2E36)},
        {T::line, {rgba(17, 19, 24, 0.08), rgba(255, 255, 255, 0.1), rgba(17, 19, 24, 0.55), rgba(255, 255, 255, 0.45)}},
        {T::hairline,
         {rgba(17, 19, 24, 0.07), rgba(255, 255, 255, 0.07), rgba(17, 19, 24, 0.55), rgba(255, 255, 255, 0.45)}},
        {T::active,
         {rgba(91, 91, 214, 0.11), rgba(139, 139, 245, 0.16), rgba(91, 91, 214, 0.22), rgba(139, 139, 245, 0.32)}},
        {T::focusRing, hexVariants(0x5B5BD6, 0x8B8BF5, 0x3F3FB0, 0xA9A9FF)},
        {T::selection, hexVariants(0xEEEEFC, 0x22233A, 0xD9D9F8, 0x30325A)},
        {T::selectionEmphasized, hexVariants(0x5B5BD6, 0x6363DA, 0x3F3FB0, 0x6363DA)},
        {T::onSelectionEmphasized, hexVariants(0xFFFFFF, 0xFFFFFF)},
        {T::hover, {rgba(17, 19, 24, 0.06), rgba(255, 255, 255, 0.07), rgba(17, 19, 24, 0.1), rgba(255, 255, 255, 0.12)}},
        {T::pressed, {rgba(17, 19, 24, 0.1), rgba(255, 255, 255, 0.12), rgba(17, 19, 24, 0.16), rgba(255, 255, 255, 0.2)}},
        {T::syncOK, hexVariants(0x22A06B, 0x3FC88A)},
        {T::unread, hexVariants(0x0068D9, 0x1E8EFF, 0x0040DD, 0x4DA3FF)},
        {T::flag, hexVariants(0xD56E1A, 0xF59E4B, 0x964A00)},
        {T::vip, hexVariants(0xA57900, 0xF5C542, 0x976F00)},
        {T::highlight, hexVariants(0xFFE58F, 0x6B5718)},
        {T::chipText, hexVariants(0x3E3EA8, 0xB9B9FA)},
        {T::danger, hexVariants(0xAF2E1C, 0xF2836E, 0x992B1B, 0xF59D8C)},
        {T::dangerTint, hexVariants(0xFCE9E5, 0x3A1E19)},
        {T::notice, hexVariants(0xFFF4E5, 0x3A2A14)},
        {T::noticeText, hexVariants(0x6B3609, 0xF5C489)},
        {T::noticeIcon, hexVariants(0x9A4A0E, 0xF59E4B)},
    };
    static_assert(std::size(tokens) == kThemeTokenCount);

    ThemeDefinition d;
    d.name = "Feldmirran";
    d.author = "Feldmirran";
    d.version = "1";
    for (const auto& [token, colors] : tokens) {
        for (std::size_t v = 0; v < kThemeVariantCount; ++v) d.variants[v][position(token)] = colors[v];
    }
    constexpr std::pair<std::uint32_t, std::uint32_t> accounts[] = {
        {0x0F8A7E, 0x3CC2B3}, {0xE0741B, 0xF59E4B}, {0x5B5BD6, 0x8B8BF5}, {0xC2387A, 0xF06AA8},
        {0x2F6FDB, 0x6A9CF5}, {0x5B6170, 0x9EA3AF}, {0xD13B3B, 0xF27474}, {0x3B9A3F, 0x6DCB6F},
        {0xB98A0E, 0xEFC14E}, {0x8E4FD1, 0xBF8CF5}, {0x1C93BF, 0x5CC6EE}, {0x8A5B3C, 0xC79C7C},
    };
    for (const auto& [light, dark] : accounts) {
        d.accountColors.push_back({ThemeRGBA::fromRgb24(light), ThemeRGBA::fromRgb24(dark)});
    }
    return d;
}

}  // namespace

const ThemeDefinition& ThemeDefinition::defaultTheme() {
    // A function-local static: built once, also under concurrent first use.
    static const ThemeDefinition theme = makeDefaultTheme();
    return theme;
}

}  // namespace fm::ui

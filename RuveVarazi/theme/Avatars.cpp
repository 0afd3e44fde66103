#include "theme/Avatars.h"

#include <algorithm>
#include <cmath>

namespace fm::ui {

ThemeRGBA Avatars::rotateHue(const ThemeRGBA& c, double degrees) {
    const double mx = std::max({c.red, c.green, c.blue});
    const double mn = std::min({c.red, c.green, c.blue});
    const double delta = mx - mn;
    if (delta <= 0.0001) return c;
    const double l = (mx + mn) * 0.5;
    const double s = delta / (1 - std::abs(2 * l - 1));
    double sector = 0;
    if (c.red == mx) sector = std::fmod((c.green - c.blue) / delta, 6.0);
    else if (c.green == mx) sector = (c.blue - c.red) / delta + 2;
    else sector = (c.red - c.green) / delta + 4;
    double h = std::fmod(sector * 60 + degrees, 360.0);
    if (h < 0) h += 360;
    const double chroma = (1 - std::abs(2 * l - 1)) * s;
    const double x = chroma * (1 - std::abs(std::fmod(h / 60, 2.0) - 1));
    const double m = l - chroma / 2;
    double r = 0, g = 0, b = 0;
    if (h < 60) r = chroma, g = x;
    else if (h < 120) r = x, g = chroma;
    else if (h < 180) g = chroma, b = x;
    else if (h < 240) g = x, b = chroma;
    else if (h < 300) r = x, b = chroma;
    else r = chroma, b = x;
    return {r + m, g + m, b + m, c.alpha};
}

std::array<Avatars::Pair, Avatars::kSlotCount> Avatars::colorPairs(const ThemeDefinition& theme, ThemeVariant variant) {
    const ThemeRGBA white{1, 1, 1, 1};
    const ThemeRGBA background = theme.color(ThemeToken::panel, variant).composited(white);
    const ThemeRGBA accentBase = theme.color(ThemeToken::accent, variant).composited(background);
    const ThemeRGBA ink = theme.color(ThemeToken::text, variant).composited(background);
    const double target = isHighContrast(variant) ? 7.0 : 4.5;
    const double share = isDark(variant) ? 0.3 : 0.16;
    const ThemeRGBA end = isDark(variant) ? ThemeRGBA{1, 1, 1, 1} : ThemeRGBA{0, 0, 0, 1};
    constexpr double offsets[kSlotCount] = {0, 32, -32, 64, -64, 96, -96, 160};

    auto mix = [](const ThemeRGBA& from, const ThemeRGBA& to, double t, double alpha) {
        return ThemeRGBA{from.red + t * (to.red - from.red), from.green + t * (to.green - from.green),
                         from.blue + t * (to.blue - from.blue), alpha};
    };
    std::array<Pair, kSlotCount> out{};
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const ThemeRGBA hue = rotateHue(accentBase, offsets[i]);
        const ThemeRGBA fill = mix(background, hue, share, background.alpha);
        const ThemeRGBA measuredFill = fill.alpha < 1 ? fill.composited(white) : fill;
        ThemeRGBA textColor = hue;
        for (double t = 0;;) {
            textColor = t <= 1 ? mix(hue, ink, t, hue.alpha) : mix(ink, end, t - 1, ink.alpha);
            const ThemeRGBA measured = textColor.alpha < 1 ? textColor.composited(measuredFill) : textColor;
            if (contrastRatio(measured, measuredFill) >= target || t >= 1.999) break;
            t = std::min(t + 0.05, 2.0);
        }
        out[i] = {fill, textColor};
    }
    return out;
}

}  // namespace fm::ui

// Avatar colours: the fill and text colour of each of the eight avatar
// slots, derived from a theme's panel, accent and text colours. Pure
// functions; any thread.
#pragma once

#include <array>
#include <utility>

#include "theme/ThemeModel.h"

namespace fm::ui {

struct Avatars {
    static constexpr std::size_t kSlotCount = 8;
    using Pair = std::pair<ThemeRGBA, ThemeRGBA>;  // (fill, text)

    // HSL hue rotation by `degrees`; a grey colour comes back unchanged.
    static ThemeRGBA rotateHue(const ThemeRGBA& color, double degrees);
    // The eight (fill, text) pairs of `variant`, in slot order.
    static std::array<Pair, kSlotCount> colorPairs(const ThemeDefinition& theme, ThemeVariant variant);
};

}  // namespace fm::ui

// Colours for views. Views never keep theme colours: they ask Theme at paint
// time for the colour of a token, which comes from the current resolved
// theme in the app's variant (light, dark or their high-contrast forms).
// A change of variant, theme or accent raises `colorGeneration`, rebuilds
// the application palette from the tokens, posts "Theme.colorsDidChange"
// and repaints every widget.
//
// `color` and `dynamicAccountColor` may be called from any thread; the rest
// belongs to the main thread.
#pragma once

#include <QColor>
#include <QPalette>

#include <array>
#include <cstdint>

#include "theme/ThemeModel.h"

namespace fm::ui {

class Theme {
  public:
    static constexpr const char* kColorsDidChange = "Theme.colorsDidChange";

    static QColor color(ThemeToken token);
    static QColor color(ThemeToken token, ThemeVariant variant);
    // Any slot number; reduced to 0-11 (-1 is 11).
    static QColor dynamicAccountColor(std::int64_t slot);
    // A stored account colour: a custom sRGB colour when bit 24 is set (its
    // low 24 bits), else a slot number.
    static QColor accountColor(std::int64_t value);
    static std::int64_t accountColorValue(const QColor& color);
    static const std::array<const char*, kAccountColorCount>& accountColorNames();
    static QColor fixedWhite() { return QColor::fromRgbF(1, 1, 1, 1); }

    static ThemeVariant variant();
    // Raised by one with every applied change of colours.
    static std::uint64_t colorGeneration();

    // The app's variant; a change is announced (generation, palette,
    // notification, repaint). Called by the appearance setting.
    static void setVariant(ThemeVariant variant);
    // After a new resolved theme was stored: a new generation and palette.
    static void raiseColorGeneration();
    // Repaint everything and post "Theme.colorsDidChange".
    static void announceColorChange();

    // The application palette for a variant, from the tokens.
    static QPalette palette(ThemeVariant variant);
};

}  // namespace fm::ui

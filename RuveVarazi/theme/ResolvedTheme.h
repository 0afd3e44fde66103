// The applied theme as ready colours for all four variants: 31 tokens, 12
// account colours, 5 quote colours and 8 avatar pairs per variant, laid out
// variant after variant (light, dark, high-contrast light, high-contrast
// dark). Immutable once built. Exactly one is current; it is swapped as one
// value, so a reader on any thread sees one theme for a whole lookup.
#pragma once

#include <QColor>

#include <array>
#include <memory>

#include "theme/ThemeModel.h"

namespace fm::ui {

class ResolvedTheme {
  public:
    explicit ResolvedTheme(const ThemeDefinition& definition);

    const QColor& color(ThemeToken token, ThemeVariant v) const {
        return colors_[position(v) * kThemeTokenCount + position(token)];
    }
    // slot 0-11
    const QColor& accountColor(std::size_t slot, ThemeVariant v) const {
        return accountColors_[position(v) * kAccountColorCount + slot];
    }
    // level 0-4
    const QColor& quoteColor(std::size_t level, ThemeVariant v) const { return quoteColors_[position(v) * 5 + level]; }
    // slot 0-7
    const QColor& avatarColor(std::size_t slot, ThemeVariant v, bool foreground) const {
        return avatarColors_[(position(v) * 8 + slot) * 2 + (foreground ? 1 : 0)];
    }

    // The current resolved theme; the default theme's until one is stored.
    static std::shared_ptr<const ResolvedTheme> current();
    static void setCurrent(std::shared_ptr<const ResolvedTheme> theme);

  private:
    std::array<QColor, kThemeTokenCount * kThemeVariantCount> colors_;
    std::array<QColor, kAccountColorCount * kThemeVariantCount> accountColors_;
    std::array<QColor, 5 * kThemeVariantCount> quoteColors_;
    std::array<QColor, 16 * kThemeVariantCount> avatarColors_;
};

QColor toQColor(const ThemeRGBA& c);

}  // namespace fm::ui

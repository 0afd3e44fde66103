#include "theme/ResolvedTheme.h"

#include <atomic>

#include "theme/Avatars.h"

namespace fm::ui {

namespace {

std::atomic<std::shared_ptr<const ResolvedTheme>>& holder() {
    static std::atomic<std::shared_ptr<const ResolvedTheme>> h(
        std::make_shared<const ResolvedTheme>(ThemeDefinition::defaultTheme()));
    return h;
}

}  // namespace

QColor toQColor(const ThemeRGBA& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

ResolvedTheme::ResolvedTheme(const ThemeDefinition& definition) {
    for (const ThemeVariant v : allThemeVariants()) {
        const std::size_t vi = position(v);
        const auto quotes = definition.quoteColors(v);
        for (std::size_t i = 0; i < quotes.size(); ++i) quoteColors_[vi * 5 + i] = toQColor(quotes[i]);
        const auto avatars = Avatars::colorPairs(definition, v);
        for (std::size_t i = 0; i < avatars.size(); ++i) {
            avatarColors_[(vi * 8 + i) * 2] = toQColor(avatars[i].first);
            avatarColors_[(vi * 8 + i) * 2 + 1] = toQColor(avatars[i].second);
        }
        for (const ThemeToken t : allThemeTokens()) {
            colors_[vi * kThemeTokenCount + position(t)] = toQColor(definition.color(t, v));
        }
        for (std::size_t slot = 0; slot < kAccountColorCount; ++slot) {
            accountColors_[vi * kAccountColorCount + slot] = toQColor(definition.accountColor(slot, v));
        }
    }
}

std::shared_ptr<const ResolvedTheme> ResolvedTheme::current() { return holder().load(std::memory_order_acquire); }

void ResolvedTheme::setCurrent(std::shared_ptr<const ResolvedTheme> theme) {
    if (theme) holder().store(std::move(theme), std::memory_order_release);
}

}  // namespace fm::ui

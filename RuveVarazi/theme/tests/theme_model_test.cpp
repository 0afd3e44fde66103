#include "theme/ThemeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "theme/Avatars.h"

namespace fm::ui {
namespace {

TEST(ThemeRGBA, ReadingColourStrings) {
    const auto plain = ThemeRGBA::fromHex("#5B5BD6");
    ASSERT_TRUE(plain);
    EXPECT_EQ(ThemeRGBA::fromHex(" #5b5BD6\t"), plain);
    EXPECT_EQ(ThemeRGBA::fromHex("\xC2\xA0#5B5BD6\xE2\x80\x83"), plain);  // Unicode spaces
    for (const char* bad : {"#5B5BD6\n", "5B5BD6", "#5B5BD", "#5B5BD6F", "# 5B5BD6", "#+5B5BD6", "#5B5BDG", "", "#",
                            "#5B5BD6FF00"}) {
        EXPECT_FALSE(ThemeRGBA::fromHex(bad)) << bad;
    }
    const auto half = ThemeRGBA::fromHex("#FFFFFF80");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->alpha, 128 / 255.0);
    EXPECT_EQ(half->hexString(), "#FFFFFF80");
    EXPECT_EQ(ThemeRGBA::fromHex("#ffffffff")->hexString(), "#FFFFFF");
    EXPECT_EQ(ThemeRGBA::fromHex("#ffffffff")->alpha, 1.0);
}

TEST(ThemeRGBA, WritingColourStrings) {
    struct Case {
        ThemeRGBA c;
        const char* hex;
    };
    const Case cases[] = {
        {{0.5, 0, 1, 1}, "#8000FF"},
        {{-0.2, 1.7, 0.0, 1}, "#00FF00"},
        {{0, 0, 0, 0}, "#00000000"},
        {{1, 1, 1, 0.5}, "#FFFFFF80"},
        {{1, 1, 1, 2}, "#FFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.c.hexString(), c.hex);
}

TEST(ThemeRGBA, Compositing) {
    const ThemeRGBA base{0.2, 0.4, 0.6, 1};
    const ThemeRGBA opaque{0.9, 0.1, 0.3, 1};
    EXPECT_EQ(base.overlaid(opaque), opaque);
    EXPECT_EQ(base.overlaid({0.9, 0.1, 0.3, 0}), base);
    const ThemeRGBA translucentBase{0, 0, 0, 0.5};
    const ThemeRGBA r = translucentBase.overlaid({1, 1, 1, 0});
    EXPECT_EQ(r, (ThemeRGBA{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(base.overlaid({1, 1, 1, 0.5}).alpha, 1.0);
}

TEST(ThemeToken, NamesAreExact) {
    EXPECT_EQ(tokenFromName("accent"), ThemeToken::accent);
    EXPECT_EQ(tokenFromName("noticeIcon"), ThemeToken::noticeIcon);
    EXPECT_FALSE(tokenFromName("Accent"));
    EXPECT_FALSE(tokenFromName("accent "));
    EXPECT_EQ(variantFromName("highContrastDark"), ThemeVariant::highContrastDark);
    EXPECT_FALSE(variantFromName("Dark"));
    for (ThemeToken t : allThemeTokens()) EXPECT_EQ(tokenFromName(tokenName(t)), t);
    EXPECT_EQ(position(ThemeToken::noticeIcon), 30u);
}

TEST(DefaultTheme, EveryTokenInEveryVariant) {
    const auto& d = ThemeDefinition::defaultTheme();
    for (ThemeVariant v : allThemeVariants()) {
        for (ThemeToken t : allThemeTokens()) EXPECT_TRUE(d.variants[position(v)][position(t)]) << tokenName(t);
    }
    ASSERT_EQ(d.accountColors.size(), 12u);
    using V = ThemeVariant;
    using T = ThemeToken;
    EXPECT_EQ(d.color(T::textSubdued, V::highContrastLight), d.color(T::text, V::highContrastLight));
    EXPECT_EQ(d.color(T::textSubdued, V::highContrastDark), d.color(T::text, V::highContrastDark));
    for (V v : allThemeVariants()) EXPECT_EQ(d.color(T::onSelectionEmphasized, v).hexString(), "#FFFFFF");
    EXPECT_EQ(d.color(T::onAccent, V::dark).hexString(), "#0B0C0F");
    EXPECT_EQ(d.color(T::onAccent, V::highContrastDark).hexString(), "#0B0C0F");
    EXPECT_NE(d.color(T::flag, V::light), d.color(T::flag, V::highContrastLight));
    EXPECT_NE(d.color(T::vip, V::light), d.color(T::vip, V::highContrastLight));
    EXPECT_EQ(d.color(T::flag, V::dark), d.color(T::flag, V::highContrastDark));
    EXPECT_EQ(d.color(T::vip, V::dark), d.color(T::vip, V::highContrastDark));
    EXPECT_EQ(d.accountColors[2].light, d.color(T::accent, V::light));
    EXPECT_EQ(d.accountColors[2].dark, d.color(T::accent, V::dark));
    // Translucent values keep their exact decimal alpha.
    EXPECT_EQ(d.color(T::line, V::dark).alpha, 0.1);
    EXPECT_EQ(d.color(T::active, V::light).hexString(), "#5B5BD61C");
    EXPECT_EQ(d.name, "Feldmirran");
    EXPECT_EQ(builtInThemeIDs[0], "feldmirran");
}

TEST(DefaultTheme, OneDefinitionForConcurrentFirstUse) {
    auto a = std::async(std::launch::async, [] { return &ThemeDefinition::defaultTheme(); });
    auto b = std::async(std::launch::async, [] { return &ThemeDefinition::defaultTheme(); });
    EXPECT_EQ(a.get(), b.get());
}

TEST(ThemeDefinition, EmptyDefinitionFallsBackToTheDefaultTheme) {
    const ThemeDefinition empty;
    for (ThemeVariant v : allThemeVariants()) {
        for (ThemeToken t : allThemeTokens()) {
            EXPECT_EQ(empty.color(t, v), ThemeDefinition::defaultTheme().color(t, v));
        }
    }
}

TEST(ThemeDefinition, QuoteColoursReachTheirTargetOrStopAfterTwelveSteps) {
    const auto& d = ThemeDefinition::defaultTheme();
    for (ThemeVariant v : allThemeVariants()) {
        const double target = isHighContrast(v) ? 4.5 : 3.0;
        const ThemeRGBA panel = d.color(ThemeToken::panel, v);
        for (const ThemeRGBA& q : d.quoteColors(v)) {
            EXPECT_EQ(q.alpha, 1.0);
            EXPECT_GE(contrastRatio(q, panel), target - 1e-9) << variantName(v);
        }
    }
    // Fewer than 8 account colours: slot 7 comes from the default theme
    // (#3B9A3F reaches 3.0 on white as it is).
    ThemeDefinition few;
    few.accountColors = {{ThemeRGBA::fromRgb24(0x000000), ThemeRGBA::fromRgb24(0x000000)}};
    few.set(ThemeToken::panel, ThemeVariant::light, {1, 1, 1, 1});
    EXPECT_EQ(few.quoteColors(ThemeVariant::light)[2], ThemeRGBA::fromRgb24(0x3B9A3F));
    // A base that cannot reach the target stops after 12 steps of 15 %.
    ThemeDefinition hopeless;
    hopeless.set(ThemeToken::panel, ThemeVariant::light, {1, 1, 1, 1});
    hopeless.set(ThemeToken::text, ThemeVariant::light, {1, 1, 1, 1});
    hopeless.set(ThemeToken::accent, ThemeVariant::light, {0.8, 0.8, 0.8, 1});
    const double expected = 0.8 + 0.2 * (1 - std::pow(0.85, 12));
    EXPECT_NEAR(hopeless.quoteColors(ThemeVariant::light)[0].red, expected, 1e-12);
    ThemeDefinition steady;
    steady.set(ThemeToken::panel, ThemeVariant::light, {1, 1, 1, 1});
    steady.set(ThemeToken::accent, ThemeVariant::light, {0, 0, 0, 0.5});  // black reaches any target
    EXPECT_EQ(steady.quoteColors(ThemeVariant::light)[0], (ThemeRGBA{0, 0, 0, 1}));
    // A translucent panel is flattened over white first, also in dark variants.
    ThemeDefinition glass;
    glass.set(ThemeToken::panel, ThemeVariant::dark, {0, 0, 0, 0});
    glass.set(ThemeToken::accent, ThemeVariant::dark, {0, 0, 0, 1});
    EXPECT_EQ(glass.quoteColors(ThemeVariant::dark)[0], (ThemeRGBA{0, 0, 0, 1}));
}

TEST(Avatars, RotateHue) {
    const ThemeRGBA red{1, 0, 0, 0.7};
    const auto green = Avatars::rotateHue(red, 120);
    EXPECT_NEAR(green.green, 1, 1e-9);
    EXPECT_NEAR(green.red, 0, 1e-9);
    EXPECT_EQ(green.alpha, 0.7);
    const auto back = Avatars::rotateHue(red, -360);
    EXPECT_NEAR(back.red, 1, 1e-9);
    const ThemeRGBA grey{0.5, 0.5, 0.50005, 1};
    EXPECT_EQ(Avatars::rotateHue(grey, 90), grey);
}

TEST(Avatars, ColourPairsMeetTheirTargetsOrEndAtTheEndPoint) {
    const auto& d = ThemeDefinition::defaultTheme();
    for (ThemeVariant v : allThemeVariants()) {
        const auto pairs = Avatars::colorPairs(d, v);
        const double target = isHighContrast(v) ? 7.0 : 4.5;
        for (const auto& [fill, text] : pairs) {
            const double ratio = contrastRatio(text, fill);
            const bool atEnd = text == (isDark(v) ? ThemeRGBA{1, 1, 1, 1} : ThemeRGBA{0, 0, 0, 1});
            EXPECT_TRUE(ratio >= target || atEnd) << variantName(v) << " " << ratio;
        }
    }
    // A grey accent gives eight equal fills.
    ThemeDefinition grey;
    grey.set(ThemeToken::accent, ThemeVariant::light, {0.5, 0.5, 0.5, 1});
    const auto pairs = Avatars::colorPairs(grey, ThemeVariant::light);
    for (const auto& p : pairs) EXPECT_EQ(p.first, pairs[0].first);
    // Nothing reaches the target: black text in light variants.
    ThemeDefinition impossible;
    for (ThemeVariant v : {ThemeVariant::light, ThemeVariant::highContrastLight}) {
        impossible.set(ThemeToken::panel, v, {0.2, 0.2, 0.2, 1});
        impossible.set(ThemeToken::text, v, {0.25, 0.25, 0.25, 1});
        impossible.set(ThemeToken::accent, v, {0.3, 0.3, 0.3, 1});
    }
    for (const auto& p : Avatars::colorPairs(impossible, ThemeVariant::highContrastLight)) {
        EXPECT_EQ(p.second, (ThemeRGBA{0, 0, 0, 1}));
    }
}

}  // namespace
}  // namespace fm::ui

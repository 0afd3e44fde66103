#include "theme/ResolvedTheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>

#include <atomic>
#include <thread>

#include "platform/NotificationCenter.h"
#include "theme/Theme.h"
#include "theme/ThemeRefresh.h"

namespace fm::ui {
namespace {

TEST(ResolvedTheme, EmptyDefinitionResolvesToTheDefaultTheme) {
    const ResolvedTheme empty{ThemeDefinition{}};
    const ResolvedTheme standard{ThemeDefinition::defaultTheme()};
    for (ThemeVariant v : allThemeVariants()) {
        for (ThemeToken t : allThemeTokens()) EXPECT_EQ(empty.color(t, v), standard.color(t, v));
    }
    EXPECT_EQ(standard.color(ThemeToken::accent, ThemeVariant::light).name(), "#5b5bd6");
    EXPECT_EQ(standard.color(ThemeToken::accent, ThemeVariant::highContrastDark).name(), "#a9a9ff");
}

TEST(ResolvedTheme, AccountColoursFillFromTheDefaultTheme) {
    ThemeDefinition three;
    for (std::uint32_t c : {0x111111u, 0x222222u, 0x333333u}) {
        three.accountColors.push_back({ThemeRGBA::fromRgb24(c), ThemeRGBA::fromRgb24(c + 0x010101)});
    }
    ThemeDefinition twenty;
    for (std::uint32_t i = 0; i < 20; ++i) twenty.accountColors.push_back({ThemeRGBA::fromRgb24(i), ThemeRGBA::fromRgb24(i)});
    const ResolvedTheme r3{three}, r20{twenty}, std{ThemeDefinition::defaultTheme()};
    for (ThemeVariant v : allThemeVariants()) {
        EXPECT_EQ(r3.accountColor(0, v).name(), isDark(v) ? "#121212" : "#111111");
        EXPECT_EQ(r3.accountColor(3, v), std.accountColor(3, v));
        EXPECT_EQ(r3.accountColor(11, v), std.accountColor(11, v));
        EXPECT_EQ(r20.accountColor(11, v).name(), "#00000b");
    }
    EXPECT_EQ(std.accountColor(4, ThemeVariant::highContrastLight), std.accountColor(4, ThemeVariant::light));
    EXPECT_EQ(std.accountColor(4, ThemeVariant::highContrastDark), std.accountColor(4, ThemeVariant::dark));
}

TEST(ResolvedTheme, ReadersNeverSeeAMixtureOfTwoThemes) {
    ThemeDefinition red, blue;
    for (ThemeVariant v : allThemeVariants()) {
        for (ThemeToken t : allThemeTokens()) {
            red.set(t, v, {1, 0, 0, 1});
            blue.set(t, v, {0, 0, 1, 1});
        }
    }
    auto rr = std::make_shared<const ResolvedTheme>(red), rb = std::make_shared<const ResolvedTheme>(blue);
    ResolvedTheme::setCurrent(rr);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                auto cur = ResolvedTheme::current();
                if (cur->color(ThemeToken::accent, ThemeVariant::light) != cur->color(ThemeToken::noticeIcon, ThemeVariant::highContrastDark)) ++mixed;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) ResolvedTheme::setCurrent(i % 2 ? rr : rb);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(mixed.load(), 0);
    ResolvedTheme::setCurrent(std::make_shared<const ResolvedTheme>(ThemeDefinition::defaultTheme()));
}

TEST(Theme, AccountColourValues) {
    EXPECT_EQ(Theme::accountColor(3), Theme::accountColor(15));
    EXPECT_EQ(Theme::accountColor(-1), Theme::accountColor(11));
    EXPECT_EQ(Theme::dynamicAccountColor(-1), Theme::dynamicAccountColor(23));
    EXPECT_EQ(Theme::accountColor((1 << 24) | 0xFF8000), QColor(255, 128, 0));
    EXPECT_EQ(Theme::accountColor((std::int64_t{1} << 30) | (1 << 24) | 0x0000FF), QColor(0, 0, 255));
    EXPECT_EQ(Theme::accountColorValue(QColor(255, 0, 0)), (1 << 24) | 0xFF0000);
    EXPECT_EQ(Theme::accountColorValue(QColor::fromRgbF(1.5f, -0.5f, 0.5f)), (1 << 24) | 0xFF0080);
    EXPECT_EQ(Theme::accountColorValue(QColor()), (1 << 24) | 0x5B6170);
    EXPECT_STREQ(Theme::accountColorNames()[0], "color.petrol");
    EXPECT_STREQ(Theme::accountColorNames()[11], "color.brown");
}

class ThemeAwareLabel : public QLabel, public ThemeAware {
  public:
    void themeDidChange() override { ++calls; }
    int calls = 0;
};

TEST(Theme, VariantChangesRepaintPostAndRebuildThePalette) {
    NotificationCenter& center = NotificationCenter::shared();
    QObject context;
    int posts = 0;
    center.addObserver(Theme::kColorsDidChange, &context, [&](const Notification&) { ++posts; });
    QWidget window;
    auto* aware = new ThemeAwareLabel;
    aware->setParent(&window);
    const auto before = Theme::colorGeneration();
    Theme::setVariant(ThemeVariant::dark);
    Theme::setVariant(ThemeVariant::dark);  // no change, nothing happens
    EXPECT_EQ(Theme::colorGeneration(), before + 1);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(aware->calls, 1);
    EXPECT_EQ(Theme::color(ThemeToken::panel).name(), "#15161a");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#15161a");
    EXPECT_EQ(QApplication::palette().color(QPalette::Text).name(), "#ecedf0");
    Theme::setVariant(ThemeVariant::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#ffffff");
    EXPECT_EQ(aware->calls, 2);
}

TEST(ThemeRefresh, ReusedCellsAreWalkedOncePerGeneration) {
    ThemeAwareLabel cell;
    EXPECT_TRUE(refreshThemeIfNeeded(&cell));   // never stamped
    EXPECT_FALSE(refreshThemeIfNeeded(&cell));  // same generation
    Theme::raiseColorGeneration();
    EXPECT_TRUE(refreshThemeIfNeeded(&cell));
    EXPECT_EQ(cell.calls, 2);
}

TEST(ThemeRefresh, DetachedViewsSharingARootAreWalkedOnce) {
    QWidget root;  // never shown, not a window of the app's list? it is a top level
    auto* a = new ThemeAwareLabel;
    auto* b = new ThemeAwareLabel;
    auto* holder = new QWidget(&root);
    a->setParent(holder);
    b->setParent(holder);
    DetachedViews::add(a);
    DetachedViews::add(b);
    refreshThemeEverywhere();
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(b->calls, 1);
}

}  // namespace
}  // namespace fm::ui

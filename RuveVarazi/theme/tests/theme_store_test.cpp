#include "theme/ThemeStore.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "platform/NotificationCenter.h"
#include "support/ui/qt_printers.h"
#include "theme/ResolvedTheme.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

class ThemeStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::memoryOnly();
    ThemeSettings settings_{defaults_.get()};
    std::unique_ptr<ThemeStore> store() { return std::make_unique<ThemeStore>(settings_, "/nonexistent/Themes", nullptr); }
};

TEST_F(ThemeStoreTest, StartWithoutAStoredThemeAppliesTheDefault) {
    auto s = store();
    const auto before = Theme::colorGeneration();
    s->start();
    EXPECT_EQ(s->selectedID(), "feldmirran");
    EXPECT_EQ(s->appliedID(), "feldmirran");
    EXPECT_EQ(s->generation(), 1u);
    EXPECT_EQ(Theme::colorGeneration(), before + 1);
    EXPECT_EQ(s->currentDisplayName(), "Feldmirran");
    EXPECT_FALSE(defaults_->contains(ThemeSettings::kThemeKey));  // start never writes
}

TEST_F(ThemeStoreTest, AStoredThemeThatCannotLoadKeepsItsIdButAppliesTheDefault) {
    for (const char* id : {"file:Gone.json", "paper", "no-such-theme"}) {
        defaults_->set(ThemeSettings::kThemeKey, QString(id));
        auto s = store();
        s->start();
        EXPECT_EQ(s->selectedID(), id);
        EXPECT_EQ(s->appliedID(), "feldmirran");
        EXPECT_EQ(defaults_->string(ThemeSettings::kThemeKey), QString(id));
    }
}

TEST_F(ThemeStoreTest, SelectingAThemeWithoutADefinitionChangesNothing) {
    auto s = store();
    s->start();
    QObject context;
    int posts = 0;
    NotificationCenter::shared().addObserver(Theme::kColorsDidChange, &context, [&](const Notification&) { ++posts; });
    s->select("paper");
    s->select("file:sub/x.json");
    EXPECT_EQ(s->selectedID(), "feldmirran");
    EXPECT_FALSE(defaults_->contains(ThemeSettings::kThemeKey));
    EXPECT_EQ(posts, 0);
    s->select("feldmirran");
    EXPECT_EQ(defaults_->string(ThemeSettings::kThemeKey), QString("feldmirran"));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(s->generation(), 2u);
}

TEST_F(ThemeStoreTest, BuiltInsAreListedOnce) {
    auto s = store();
    QSignalSpy spy(s.get(), &ThemeStore::builtInsChanged);
    s->loadBuiltIns();
    s->loadBuiltIns();
    ASSERT_EQ(s->builtIns().size(), 4u);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(s->builtIns()[0].isUsable());
    EXPECT_FALSE(s->builtIns()[1].isUsable());
    EXPECT_EQ(s->builtIns()[1].displayName(), "paper");
    EXPECT_EQ(s->selectedEntry()->id, "feldmirran");
}

TEST_F(ThemeStoreTest, AccentChoice) {
    defaults_->set(ThemeSettings::kAccentKey, QString("System"));
    EXPECT_EQ(settings_.accent(), ThemeAccentChoice::theme);
    auto s = store();
    s->start();
    const auto generation = s->generation();
    s->setAccent(ThemeAccentChoice::theme);  // unchanged: no write, no generation
    EXPECT_EQ(defaults_->string(ThemeSettings::kAccentKey), QString("System"));
    EXPECT_EQ(s->generation(), generation);
    s->setAccent(ThemeAccentChoice::system);
    EXPECT_EQ(defaults_->string(ThemeSettings::kAccentKey), QString("system"));
    EXPECT_EQ(s->generation(), generation + 1);
    EXPECT_TRUE(s->systemAccentColors().empty());  // no desktop appearance here
}

}  // namespace
}  // namespace fm::ui

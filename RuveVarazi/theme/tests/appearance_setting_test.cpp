// The appearance choice against the fake portal on a private bus: with
// "system" the app's variant, palette and colours follow the desktop's
// colour scheme and high contrast; with "light" or "dark" they do not.
#include "theme/AppearanceSetting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "support/ui/fake_desktop_services.h"
#include "support/ui/qt_printers.h"
#include "support/ui/session_bus.h"
#include "support/ui/ui_wait.h"
#include "theme/Theme.h"
#include "theme/ThemeStore.h"

namespace fm::ui {
namespace {

using fm::testing::spin_until;

constexpr auto kAppearance = "org.freedesktop.appearance";

class AppearanceSettingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus_.failure(), "");
        fake_ = std::make_unique<fm::testing::FakeDesktopServices>(bus_.address());
        desktop_ = std::make_unique<SystemAppearance>(bus_.connect("fm-appearance-setting"));
        QSignalSpy loaded(desktop_.get(), &SystemAppearance::loaded);
        desktop_->start();
        ASSERT_TRUE(spin_until([&] { return loaded.count() == 1; }));
        AppearanceSettings::setSources(defaults_.get(), desktop_.get());
    }
    void TearDown() override {
        AppearanceSettings::setSources(nullptr, nullptr);
        Theme::setVariant(ThemeVariant::light);
        desktop_.reset();
        QDBusConnection::disconnectFromBus("fm-appearance-setting");
        fake_.reset();
    }
    void scheme(uint value) { fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(value)); }
    bool variantBecomes(ThemeVariant v) { return spin_until([&] { return Theme::variant() == v; }); }

    fm::testing::PrivateSessionBus bus_;
    std::unique_ptr<fm::testing::FakeDesktopServices> fake_;
    std::unique_ptr<SystemAppearance> desktop_;
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::memoryOnly();
};

TEST_F(AppearanceSettingTest, StoredValuesReadExactly) {
    struct Case {
        QVariant stored;
        AppearanceSetting expected;
    };
    const Case cases[] = {
        {QVariant(), AppearanceSetting::system},  {QString("light"), AppearanceSetting::light},
        {QString("dark"), AppearanceSetting::dark}, {QString("Dark"), AppearanceSetting::system},
        {QString("system"), AppearanceSetting::system}, {QString(" light"), AppearanceSetting::system},
        {qint64{1}, AppearanceSetting::system},
    };
    for (const auto& c : cases) {
        if (c.stored.isValid()) defaults_->set(AppearanceSettings::kKey, c.stored);
        else defaults_->remove(AppearanceSettings::kKey);
        EXPECT_EQ(AppearanceSettings::current(), c.expected) << c.stored.toString().toStdString();
        AppearanceSettings::applyCurrent();
        // Reading never rewrites the stored value.
        EXPECT_EQ(defaults_->object(AppearanceSettings::kKey), c.stored);
    }
    EXPECT_EQ(AppearanceSettings::allCases[0], AppearanceSetting::system);
    EXPECT_EQ(AppearanceSettings::title(AppearanceSetting::dark), "Dark");
}

TEST_F(AppearanceSettingTest, SystemFollowsTheDesktopAndFixedChoicesDoNot) {
    AppearanceSettings::applyCurrent();
    EXPECT_EQ(Theme::variant(), ThemeVariant::light);  // no preference is light
    scheme(1);
    ASSERT_TRUE(variantBecomes(ThemeVariant::dark));
    EXPECT_EQ(Theme::color(ThemeToken::panel).name(), "#15161a");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#15161a");
    fake_->setSetting("org.gnome.desktop.a11y.interface", "high-contrast", true);
    ASSERT_TRUE(variantBecomes(ThemeVariant::highContrastDark));
    EXPECT_EQ(Theme::color(ThemeToken::accent).name(), "#a9a9ff");

    AppearanceSettings::apply(AppearanceSetting::light);
    EXPECT_EQ(defaults_->string(AppearanceSettings::kKey), QString("light"));
    EXPECT_EQ(Theme::variant(), ThemeVariant::highContrastLight);  // high contrast still counts
    fake_->setSetting("org.gnome.desktop.a11y.interface", "high-contrast", false);
    ASSERT_TRUE(variantBecomes(ThemeVariant::light));
    scheme(1);
    fm::testing::spin_for(100);
    EXPECT_EQ(Theme::variant(), ThemeVariant::light);  // "light" ignores the desktop's dark scheme

    AppearanceSettings::apply(AppearanceSetting::dark);
    EXPECT_EQ(Theme::variant(), ThemeVariant::dark);
    scheme(2);
    fm::testing::spin_for(100);
    EXPECT_EQ(Theme::variant(), ThemeVariant::dark);

    AppearanceSettings::apply(AppearanceSetting::system);
    EXPECT_EQ(defaults_->string(AppearanceSettings::kKey), QString("system"));
    EXPECT_EQ(Theme::variant(), ThemeVariant::light);  // the desktop now says light
}

TEST_F(AppearanceSettingTest, SystemAccentIsObservedOnlyWhileChosen) {
    auto themeDefaults = UserDefaults::memoryOnly();
    ThemeSettings settings(themeDefaults.get());
    ThemeStore store(settings, "/nonexistent", desktop_.get());
    store.start();
    EXPECT_FALSE(store.observesSystemColors());
    EXPECT_TRUE(store.systemAccentColors().empty());
    store.setAccent(ThemeAccentChoice::system);
    EXPECT_TRUE(store.observesSystemColors());
    const auto generation = store.generation();
    fake_->setSetting(kAppearance, "accent-color", QVariant::fromValue(fm::testing::FakeAccent{1, 0, 0}));
    ASSERT_TRUE(spin_until([&] { return store.generation() == generation + 1; }));
    const auto accents = store.systemAccentColors();
    ASSERT_EQ(accents.size(), 4u);
    EXPECT_EQ(accents.at(ThemeVariant::dark).hexString(), "#FF0000");
    // Other desktop changes do not re-apply the theme.
    scheme(1);
    fm::testing::spin_for(100);
    EXPECT_EQ(store.generation(), generation + 1);
    store.setAccent(ThemeAccentChoice::theme);
    EXPECT_FALSE(store.observesSystemColors());
}

}  // namespace
}  // namespace fm::ui

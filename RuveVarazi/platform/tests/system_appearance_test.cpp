#include "platform/SystemAppearance.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QSignalSpy>

#include "support/ui/fake_desktop_services.h"
#include "support/ui/session_bus.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using fm::testing::FakeAccent;
using fm::testing::spin_until;
using Scheme = Appearance::ColorScheme;

constexpr auto kAppearance = "org.freedesktop.appearance";

class SystemAppearanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus_.failure(), "");
        fake_ = std::make_unique<fm::testing::FakeDesktopServices>(bus_.address());
    }
    void TearDown() override {
        appearance_.reset();
        QDBusConnection::disconnectFromBus("fm-appearance");
        fake_.reset();
    }
    SystemAppearance& startAppearance() {
        appearance_ = std::make_unique<SystemAppearance>(bus_.connect("fm-appearance"));
        QSignalSpy loaded(appearance_.get(), &SystemAppearance::loaded);
        appearance_->start();
        EXPECT_TRUE(spin_until([&] { return loaded.count() == 1; }));
        return *appearance_;
    }
    bool waitFor(const std::function<bool(const Appearance&)>& pred) {
        return spin_until([&] { return pred(appearance_->current()); });
    }

    fm::testing::PrivateSessionBus bus_;
    std::unique_ptr<fm::testing::FakeDesktopServices> fake_;
    std::unique_ptr<SystemAppearance> appearance_;
};

TEST_F(SystemAppearanceTest, ReadsEveryKeyWithReadOne) {
    fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(uint{1}), false);
    fake_->setSetting(kAppearance, "accent-color", QVariant::fromValue(FakeAccent{1.0, 0.5, 0.0}), false);
    fake_->setSetting("org.gnome.desktop.interface", "enable-animations", false, false);
    fake_->setSetting("org.gnome.desktop.a11y.interface", "high-contrast", true, false);
    const auto& a = startAppearance().current();
    EXPECT_EQ(a.colorScheme, Scheme::Dark);
    ASSERT_TRUE(a.accent.has_value());
    EXPECT_EQ(a.accent->name(), "#ff8000");
    EXPECT_TRUE(a.reduceMotion);
    EXPECT_TRUE(a.highContrast);
    EXPECT_GT(fake_->readOneCalls(), 0);
    EXPECT_EQ(fake_->readCalls(), 0);
}

TEST_F(SystemAppearanceTest, VersionOnePortalIsReadWithRead) {
    fake_->setReadOneSupported(false);
    fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(uint{2}), false);
    fake_->setSetting(kAppearance, "contrast", QVariant::fromValue(uint{1}), false);
    const auto& a = startAppearance().current();
    EXPECT_EQ(a.colorScheme, Scheme::Light);
    EXPECT_TRUE(a.highContrast);
    EXPECT_GT(fake_->readCalls(), 0);
}

TEST_F(SystemAppearanceTest, MissingKeysAndWrongTypesMeanNoPreference) {
    struct Case {
        const char* ns;
        const char* key;
        QVariant value;
    };
    const Case cases[] = {
        {kAppearance, "color-scheme", QString("dark")},
        {kAppearance, "color-scheme", QVariant::fromValue(uint{7})},
        {kAppearance, "color-scheme", -1},
        {kAppearance, "accent-color", QVariant::fromValue(FakeAccent{2.0, 0, 0})},
        {kAppearance, "accent-color", QString("#ff0000")},
        {"org.gnome.desktop.interface", "enable-animations", QString("false")},
        {"org.gnome.desktop.a11y.interface", "high-contrast", 1},
        {kAppearance, "contrast", true},
    };
    for (const auto& c : cases) fake_->setSetting(c.ns, c.key, c.value, false);
    EXPECT_EQ(startAppearance().current(), Appearance{});
    // The same wrong values announced at run time change nothing either.
    QSignalSpy changed(appearance_.get(), &SystemAppearance::changed);
    for (const auto& c : cases) fake_->setSetting(c.ns, c.key, c.value, true);
    fm::testing::spin_for(100);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(SystemAppearanceTest, FollowsSettingChangedOnlyOnRealChanges) {
    startAppearance();
    EXPECT_EQ(appearance_->current(), Appearance{});
    QSignalSpy changed(appearance_.get(), &SystemAppearance::changed);
    fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(uint{1}));
    ASSERT_TRUE(waitFor([](const Appearance& a) { return a.colorScheme == Scheme::Dark; }));
    fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(uint{1}));
    fake_->setSetting("other.namespace", "color-scheme", QVariant::fromValue(uint{2}));
    fake_->setSetting(kAppearance, "accent-color", QVariant::fromValue(FakeAccent{0, 0, 1}));
    ASSERT_TRUE(waitFor([](const Appearance& a) { return a.accent.has_value(); }));
    EXPECT_EQ(changed.count(), 2);
    fake_->setSetting("org.gnome.desktop.interface", "enable-animations", false);
    ASSERT_TRUE(waitFor([](const Appearance& a) { return a.reduceMotion; }));
}

TEST_F(SystemAppearanceTest, PortalLeavingKeepsValuesAndReturningRereads) {
    fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(uint{1}), false);
    startAppearance();
    EXPECT_EQ(appearance_->current().colorScheme, Scheme::Dark);
    fake_->setPortalPresent(false);
    fm::testing::spin_for(100);
    EXPECT_EQ(appearance_->current().colorScheme, Scheme::Dark);
    fake_->setSetting(kAppearance, "color-scheme", QVariant::fromValue(uint{2}), false);
    fake_->setPortalPresent(true);
    EXPECT_TRUE(waitFor([](const Appearance& a) { return a.colorScheme == Scheme::Light; }));
}

TEST(SystemAppearanceWithoutPortal, NoPortalMeansDefaults) {
    fm::testing::PrivateSessionBus bus;
    ASSERT_EQ(bus.failure(), "");
    SystemAppearance appearance(bus.connect("fm-no-portal"));
    QSignalSpy loaded(&appearance, &SystemAppearance::loaded);
    appearance.start();
    EXPECT_TRUE(spin_until([&] { return loaded.count() == 1; }));
    EXPECT_EQ(appearance.current(), Appearance{});
    EXPECT_FALSE(appearance.current().reduceMotion);

    SystemAppearance noBus(QDBusConnection("never-connected"));
    QSignalSpy loaded2(&noBus, &SystemAppearance::loaded);
    noBus.start();
    EXPECT_EQ(loaded2.count(), 1);
    EXPECT_EQ(noBus.current(), Appearance{});
}

}  // namespace
}  // namespace fm::ui

// The user's choice of light, dark or the desktop's appearance, stored as
// the string "appearance" ("system", "light", "dark") in the defaults.
// "system" follows the desktop's colour scheme (no preference means light);
// in every case the high-contrast form is used while the desktop asks for
// high contrast. The choice applies to every window at once.
//
// Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

#include "platform/SystemAppearance.h"
#include "platform/UserDefaults.h"
#include "theme/ThemeModel.h"

namespace fm::ui {

enum class AppearanceSetting { system, light, dark };

class AppearanceSettings {
  public:
    static constexpr const char* kKey = "appearance";
    static constexpr std::array<AppearanceSetting, 3> allCases = {AppearanceSetting::system, AppearanceSetting::light,
                                                                  AppearanceSetting::dark};

    static std::optional<AppearanceSetting> fromRawValue(const QString& raw);
    static QString rawValue(AppearanceSetting setting);
    static QString title(AppearanceSetting setting);

    // The stored choice: exactly "light" or "dark", anything else is system.
    static AppearanceSetting current();

    // Sets the app's variant from the stored choice and the desktop, without
    // writing; from now on desktop changes are followed.
    static void applyCurrent();
    // Stores the choice, then applies it.
    static void apply(AppearanceSetting setting);

    static ThemeVariant variantFor(AppearanceSetting setting, const Appearance& desktop);

    // Tests (and the app at launch) choose the defaults and the desktop
    // appearance to use; the app's are UserDefaults::standard() and
    // SystemAppearance::shared().
    static void setSources(UserDefaults* defaults, SystemAppearance* desktop);
};

}  // namespace fm::ui

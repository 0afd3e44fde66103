#include "theme/AppearanceSetting.h"

#include "platform/Localized.h"
#include "theme/Theme.h"

namespace fm::ui {

namespace {

struct Sources {
    QPointer<UserDefaults> defaults;
    QPointer<SystemAppearance> desktop;
    QMetaObject::Connection following;
    bool chosen = false;
};

Sources& sources() {
    static Sources s;
    return s;
}

UserDefaults& defaults() {
    auto& s = sources();
    return s.chosen && s.defaults ? *s.defaults : UserDefaults::standard();
}

SystemAppearance* desktop() {
    auto& s = sources();
    return s.chosen ? s.desktop.data() : &SystemAppearance::shared();
}

}  // namespace

std::optional<AppearanceSetting> AppearanceSettings::fromRawValue(const QString& raw) {
    if (raw == QLatin1String("system")) return AppearanceSetting::system;
    if (raw == QLatin1String("light")) return AppearanceSetting::light;
    if (raw == QLatin1String("dark")) return AppearanceSetting::dark;
    return std::nullopt;
}

QString AppearanceSettings::rawValue(AppearanceSetting setting) {
    switch (setting) {
        case AppearanceSetting::light: return QStringLiteral("light");
        case AppearanceSetting::dark: return QStringLiteral("dark");
        case AppearanceSetting::system: break;
    }
    return QStringLiteral("system");
}

QString AppearanceSettings::title(AppearanceSetting setting) {
    switch (setting) {
        case AppearanceSetting::light: return localized("settings.appearance.light");
        case AppearanceSetting::dark: return localized("settings.appearance.dark");
        case AppearanceSetting::system: break;
    }
    return localized("settings.appearance.system");
}

AppearanceSetting AppearanceSettings::current() {
    const auto stored = defaults().string(kKey);
    if (!stored) return AppearanceSetting::system;
    const auto setting = fromRawValue(*stored);
    return setting.value_or(AppearanceSetting::system);
}

ThemeVariant AppearanceSettings::variantFor(AppearanceSetting setting, const Appearance& desktop) {
    const bool dark = setting == AppearanceSetting::dark ||
                      (setting == AppearanceSetting::system && desktop.colorScheme == Appearance::ColorScheme::Dark);
    return fm::ui::variantFor(dark, desktop.highContrast);
}

void AppearanceSettings::applyCurrent() {
    SystemAppearance* d = desktop();
    auto& s = sources();
    if (d && !s.following) {
        s.following = QObject::connect(d, &SystemAppearance::changed, d, [] { applyCurrent(); });
    }
    Theme::setVariant(variantFor(current(), d ? d->current() : Appearance{}));
}

void AppearanceSettings::apply(AppearanceSetting setting) {
    defaults().set(kKey, rawValue(setting));
    applyCurrent();
}

void AppearanceSettings::setSources(UserDefaults* store, SystemAppearance* desktopAppearance) {
    auto& s = sources();
    QObject::disconnect(s.following);
    s.following = {};
    s.defaults = store;
    s.desktop = desktopAppearance;
    s.chosen = store != nullptr;
}

}  // namespace fm::ui

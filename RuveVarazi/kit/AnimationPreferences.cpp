#include "kit/AnimationPreferences.h"

#include "platform/NotificationCenter.h"

namespace fm::ui {

namespace {

constexpr std::array<const char*, 7> kNames = {"folderFlight", "sendMascot", "emptyInbox", "unreadBounce",
                                               "flagSpring", "undoRing", "companion"};

}  // namespace

QString AnimationPreferences::rawValue(AnimationFeature feature) {
    return QString::fromLatin1(kNames[static_cast<std::size_t>(feature)]);
}

std::optional<AnimationFeature> AnimationPreferences::fromRawValue(const QString& raw) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (raw == QLatin1String(kNames[i])) return static_cast<AnimationFeature>(i);
    }
    return std::nullopt;
}

bool AnimationPreferences::storedMasterSwitch(const UserDefaults& defaults) {
    return defaults.boolValue(kMasterKey).value_or(true);
}

bool AnimationPreferences::storedValue(AnimationFeature feature, const UserDefaults& defaults) {
    return defaults.boolValue(key(feature)).value_or(true);
}

void AnimationPreferences::setValue(bool on, AnimationFeature feature, UserDefaults& defaults) {
    defaults.set(key(feature), on);
    NotificationCenter::shared().post(kDidChange);
}

bool AnimationPreferences::allows(AnimationFeature feature, const UserDefaults& defaults, bool reduceMotion) {
    if (!storedMasterSwitch(defaults)) return false;
    if (!storedValue(feature, defaults)) return false;
    return !reduceMotion;
}

}  // namespace fm::ui

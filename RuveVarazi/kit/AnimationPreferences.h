// The switches of the app's decorative animations: a master switch
// ("animations.enabled") and one per feature ("animations.<feature>"). A
// switch that is absent or holds anything but a Bool counts as on. A change
// is announced as "AnimationPreferences.didChange".
#pragma once

#include <QString>

#include <array>
#include <optional>

#include "platform/UserDefaults.h"

namespace fm::ui {

enum class AnimationFeature { folderFlight, sendMascot, emptyInbox, unreadBounce, flagSpring, undoRing, companion };

class AnimationPreferences {
  public:
    static constexpr const char* kMasterKey = "animations.enabled";
    static constexpr const char* kDidChange = "AnimationPreferences.didChange";
    static constexpr std::array<AnimationFeature, 7> allFeatures = {
        AnimationFeature::folderFlight, AnimationFeature::sendMascot, AnimationFeature::emptyInbox,
        AnimationFeature::unreadBounce, AnimationFeature::flagSpring, AnimationFeature::undoRing,
        AnimationFeature::companion};

    static QString rawValue(AnimationFeature feature);
    static std::optional<AnimationFeature> fromRawValue(const QString& raw);
    static QString key(AnimationFeature feature) { return "animations." + rawValue(feature); }

    static bool storedMasterSwitch(const UserDefaults& defaults);
    static bool storedValue(AnimationFeature feature, const UserDefaults& defaults);
    // Stores, then posts the change (also when the value was the same).
    static void setValue(bool on, AnimationFeature feature, UserDefaults& defaults);

    // Whether a moving animation of `feature` may run now: both switches on
    // (the master read first) and reduce motion off.
    static bool allows(AnimationFeature feature, const UserDefaults& defaults, bool reduceMotion);
};

}  // namespace fm::ui

// Whether a decorative animation may run now: the stored switches in the
// standard user defaults and the desktop's reduce-motion setting (tests
// replace both).
#pragma once

#include <optional>

#include "kit/AnimationPreferences.h"

namespace fm::ui {

class Motion {
  public:
    static bool allows(AnimationFeature feature);
    static bool reduceMotion();
    static void setReduceMotionForTesting(std::optional<bool> reduce);
    static void setDefaultsForTesting(UserDefaults* defaults);  // null: the standard defaults
    static UserDefaults& defaults();
};

}  // namespace fm::ui

#include "Shared/Motion.h"

#include "platform/SystemAppearance.h"

namespace fm::ui {
namespace {
std::optional<bool> gReduce;
UserDefaults* gDefaults = nullptr;
}  // namespace

bool Motion::reduceMotion() {
    return gReduce ? *gReduce : SystemAppearance::shared().current().reduceMotion;
}
void Motion::setReduceMotionForTesting(std::optional<bool> reduce) {
    gReduce = reduce;
}
void Motion::setDefaultsForTesting(UserDefaults* defaults) {
    gDefaults = defaults;
}
UserDefaults& Motion::defaults() {
    return gDefaults ? *gDefaults : UserDefaults::standard();
}
bool Motion::allows(AnimationFeature feature) {
    return AnimationPreferences::allows(feature, defaults(), reduceMotion());
}

}  // namespace fm::ui

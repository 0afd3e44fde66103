#include "theme/TextSettings.h"

#include <algorithm>

#include "platform/NotificationCenter.h"
#include "theme/TextScaling.h"

namespace fm::ui {

TextSettings::TextSettings(UserDefaults* defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    if (!defaults) memory_ = UserDefaults::memoryOnly();
}

TextSettings& TextSettings::shared() {
    static TextSettings* settings = new TextSettings(&UserDefaults::standard());
    return *settings;
}

UserDefaults& TextSettings::store() const { return memory_ ? *memory_ : *defaults_; }

qint64 TextSettings::integer(const char* key) const { return store().integer(key).value_or(0); }

std::optional<QString> TextSettings::string(const char* key) const { return store().string(key); }

int TextSettings::textSize() const {
    const qint64 v = integer(kSize);
    return std::find(sizeSteps.begin(), sizeSteps.end(), v) != sizeSteps.end() ? static_cast<int>(v) : 100;
}

UIFontChoice TextSettings::uiFontChoice() const {
    const auto s = string(kUIFont);
    return s ? uiFontChoiceFromRaw(*s).value_or(UIFontChoice::system) : UIFontChoice::system;
}

PlainTextFont TextSettings::plainTextFont() const {
    const auto s = string(kPlainTextFont);
    return s && *s == QLatin1String("monospaced") ? PlainTextFont::monospaced : PlainTextFont::proportional;
}

int TextSettings::bodyZoom() const {
    const qint64 v = integer(kBodyZoom);
    if (v == 0) return 100;
    return static_cast<int>(std::clamp<qint64>(v, 50, 300));
}

void TextSettings::apply() {
    UIFontChoice choice = uiFontChoice();
    if (choice == UIFontChoice::legible && !ThemeText::hasVerdana()) choice = UIFontChoice::system;
    TextScaling::applyText(textSize() / 100.0, choice);
}

void TextSettings::setTextSize(int percent) {
    if (std::find(sizeSteps.begin(), sizeSteps.end(), percent) == sizeSteps.end()) percent = 100;
    store().set(kSize, percent);
    apply();
}

void TextSettings::setUIFontChoice(UIFontChoice choice) {
    if (uiFontChoice() == choice && string(kUIFont)) return;
    store().set(kUIFont, rawValue(choice));
    apply();
}

void TextSettings::setPlainTextFont(PlainTextFont font) {
    store().set(kPlainTextFont, rawValue(font));
    postBodyDidChange();
}

void TextSettings::setBodyZoom(int percent) {
    const int clamped = std::clamp(percent, 50, 300);
    if (clamped == bodyZoom()) return;
    store().set(kBodyZoom, clamped);
    postBodyDidChange();
}

void TextSettings::zoomBodyIn() {
    const int current = bodyZoom();
    int target = 300;
    for (int step : zoomSteps) {
        if (step > current) {
            target = step;
            break;
        }
    }
    setBodyZoom(target);
}

void TextSettings::zoomBodyOut() {
    const int current = bodyZoom();
    int target = 50;
    for (auto it = zoomSteps.rbegin(); it != zoomSteps.rend(); ++it) {
        if (*it < current) {
            target = *it;
            break;
        }
    }
    setBodyZoom(target);
}

void TextSettings::resetBodyZoom() {
    const qint64 stored = integer(kBodyZoom);
    if (stored == 0 || stored == 100) return;
    store().set(kBodyZoom, 100);
    postBodyDidChange();
}

void TextSettings::postBodyDidChange() { NotificationCenter::shared().post(kBodyDidChange, {}, this); }

}  // namespace fm::ui

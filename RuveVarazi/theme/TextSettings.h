// The user's text preferences: interface text size ("text.size", percent),
// interface font ("text.uiFont"), plain-text body font ("text.plainTextFont")
// and body zoom ("text.bodyZoom", percent). Size and font go to the whole
// interface through TextScaling::applyText; body changes are announced as
// "TextSettings.bodyDidChange" with the settings object as sender.
//
// Main thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>

#include "platform/UserDefaults.h"
#include "theme/Typography.h"

namespace fm::ui {

class TextSettings final : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kSize = "text.size";
    static constexpr const char* kUIFont = "text.uiFont";
    static constexpr const char* kPlainTextFont = "text.plainTextFont";
    static constexpr const char* kBodyZoom = "text.bodyZoom";
    static constexpr const char* kBodyDidChange = "TextSettings.bodyDidChange";
    static constexpr std::array<int, 7> sizeSteps = {90, 100, 110, 125, 150, 175, 200};
    static constexpr std::array<int, 13> zoomSteps = {50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

    // Null: a memory-only store.
    explicit TextSettings(UserDefaults* defaults, QObject* parent = nullptr);
    static TextSettings& shared();

    // 0 when missing or not an integer.
    qint64 integer(const char* key) const;
    std::optional<QString> string(const char* key) const;

    int textSize() const;
    UIFontChoice uiFontChoice() const;
    PlainTextFont plainTextFont() const;
    int bodyZoom() const;

    void apply();
    void setTextSize(int percent);
    void setUIFontChoice(UIFontChoice choice);
    void setPlainTextFont(PlainTextFont font);
    void setBodyZoom(int percent);
    void zoomBodyIn();
    void zoomBodyOut();
    void resetBodyZoom();

  private:
    UserDefaults& store() const;
    void postBodyDidChange();

    QPointer<UserDefaults> defaults_;
    std::unique_ptr<UserDefaults> memory_;
};

}  // namespace fm::ui

// Following a text size or font change in live windows. `applyText` changes
// the text state; then every registered window, every detached view and
// every registered scaled length is converted in place: widgets tagged by
// ThemeText::setFont/setTypeStyle get their font again at the new scale,
// icons made by Icons get made again, and font runs of text documents are
// traced back through the ending generation's font identities.
// "Theme.textWillChange" comes before anything changes, "Theme.textDidChange"
// after every registered view was converted.
//
// Reused cells carry the text generation they were last scaled for as the
// dynamic property "fm.textGeneration" (TextGenerationStamped); catchUp
// converts them from that generation, however many changes they missed.
//
// Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "theme/Typography.h"

namespace fm::ui {

// Widgets that convert content the walk cannot reach (their own documents,
// custom drawing) after their children were walked.
class TextScaleAware {
  public:
    virtual ~TextScaleAware() = default;
    virtual void applyTextScale() = 0;
};

// A length that follows the text scale: `apply` is called with the current
// value now and after every text change, until `owner` is destroyed.
class ScaledLength {
  public:
    // Design points × scale, rounded half away from zero.
    static void scaledConstant(QObject* owner, double designPoints, std::function<void(int)> apply);
    // Any rule: `value` computes the length, `apply` receives it.
    static void track(QObject* owner, std::function<double()> value, std::function<void(double)> apply);
};

class TextScaling {
  public:
    static constexpr const char* kTextWillChange = "Theme.textWillChange";
    static constexpr const char* kTextDidChange = "Theme.textDidChange";
    static constexpr const char* kStamp = "fm.textGeneration";

    using Origins = std::map<FontIdentity, FontKey>;

    // The only writer of the text state.
    static void applyText(double scale, UIFontChoice choice);

    // Registries, held weakly.
    static void addWindow(QWidget* window);
    static void addDetachedView(QWidget* view);

    // Marks a freshly built widget as scaled for the current generation.
    static void stamp(QWidget* widget);
    // Brings a reused widget up to the current generation.
    static void catchUp(QWidget* widget);

  private:
    static void rescaleRegistered(Origins ended);
    static void applyScale(QWidget* widget, const Origins& origins);
};

}  // namespace fm::ui

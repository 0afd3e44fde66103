// Fonts and type styles. Every interface font comes from here: by size,
// weight and face (`ThemeText::font`) or through one of the thirteen named
// type styles. Sizes are design points (logical pixels): size s becomes a
// Qt point size of s × 0.75 × the text scale, so 13 is 13 px at 96 dpi. Both
// follow the text scale and the interface font choice, which only
// `TextScaling::applyText` changes; every cache is tied to the text
// generation, raised by each change.
//
// Qt widgets do not remember where their font came from, so widgets that
// follow text changes get their font through `setFont`/`setTypeStyle`,
// which tag them for the text-scaling walk.
//
// Main thread.
#pragma once

#include <QFont>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

class QWidget;

namespace fm::ui {

enum class UIFontChoice { system, rounded, serif, legible };
enum class PlainTextFont { proportional, monospaced };

std::optional<UIFontChoice> uiFontChoiceFromRaw(const QString& raw);
QString rawValue(UIFontChoice choice);
QString title(UIFontChoice choice);
std::optional<PlainTextFont> plainTextFontFromRaw(const QString& raw);
QString rawValue(PlainTextFont font);

namespace FontWeight {
inline constexpr int regular = 400;
inline constexpr int medium = 500;
inline constexpr int semibold = 600;
inline constexpr int bold = 700;
}  // namespace FontWeight

struct FontKey {
    double size = 13;  // design points before scaling
    int weight = FontWeight::regular;
    bool monospaced = false;
    friend auto operator<=>(const FontKey&, const FontKey&) = default;
};

// A font as found in a document: traced back to the key it was made from.
struct FontIdentity {
    QString family;
    double pointSize = 0;
    int weight = 0;
    friend bool operator==(const FontIdentity&, const FontIdentity&) = default;
    friend bool operator<(const FontIdentity& a, const FontIdentity& b) {
        return std::tie(a.pointSize, a.weight, a.family) < std::tie(b.pointSize, b.weight, b.family);
    }
    static FontIdentity of(const QFont& font);
};

enum class TypeStyle {
    largeTitle, title, headline, body, bodyStrong, callout, calloutStrong, caption, captionStrong, sectionHeader,
    reading, mono, monoStrong,
};
inline constexpr std::size_t kTypeStyleCount = 13;

class ThemeText {
  public:
    static double textScale();
    static UIFontChoice uiFontChoice();
    static std::uint64_t textGeneration();

    // Design points × text scale, rounded half away from zero.
    static int scaled(double designPoints);

    // The font of `key` at the current scale and choice; the same QFont
    // (shared data) for the same key within one generation. The reference
    // stays valid until the next text change; keep a copy beyond that.
    static const QFont& font(const FontKey& key);
    static const QFont& font(bool monospaced, double size, int weight) { return font(FontKey{size, weight, monospaced}); }
    // A proportional font of the choice at an already scaled size.
    static QFont proportionalFont(UIFontChoice choice, double scaledSize, int weight);
    static bool hasVerdana();

    static const QFont& font(TypeStyle style);
    static double lineHeight(TypeStyle style);
    static FontKey key(TypeStyle style);
    // Letter spacing in ems: 0.04 for section headers with cased letters.
    static double tracking(TypeStyle style, const QString& text);
    // Row text roles 0-5 of the list rows.
    static const QFont& rowFont(int role);

    // Sets the font and tags the widget so text changes rescale it.
    static void setFont(QWidget* widget, const FontKey& key);
    static void setTypeStyle(QWidget* widget, TypeStyle style);

    // Identities of the fonts made in this generation (for document runs).
    static const std::map<FontIdentity, FontKey>& identities();

  private:
    friend class TextScaling;
    // The only writer: a text change.
    static std::map<FontIdentity, FontKey> beginGeneration(double scale, UIFontChoice choice);
};

// A value derived from fonts, recomputed once per text generation.
template <typename Value>
class TextMetric {
  public:
    explicit TextMetric(std::function<Value()> compute) : compute_(std::move(compute)) {}
    const Value& value() {
        const auto g = ThemeText::textGeneration();
        if (!cached_ || cached_->first != g) cached_.emplace(g, compute_());
        return cached_->second;
    }

  private:
    std::function<Value()> compute_;
    std::optional<std::pair<std::uint64_t, Value>> cached_;
};

}  // namespace fm::ui

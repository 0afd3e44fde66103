#include "theme/Typography.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QWidget>

#include <cmath>

#include "platform/Localized.h"

namespace fm::ui {

namespace {

struct StyleSpec {
    double size;
    int weight;
    bool monospaced;
    double lineHeight;
};

constexpr std::array<StyleSpec, kTypeStyleCount> kStyles = {{
    {22, FontWeight::semibold, false, 27},  // largeTitle
    {17, FontWeight::semibold, false, 21},  // title
    {15, FontWeight::semibold, false, 19},  // headline
    {13, FontWeight::regular, false, 16},   // body
    {13, FontWeight::semibold, false, 16},  // bodyStrong
    {12, FontWeight::regular, false, 16},   // callout
    {12, FontWeight::semibold, false, 16},  // calloutStrong
    {11, FontWeight::regular, false, 14},   // caption
    {11, FontWeight::semibold, false, 14},  // captionStrong
    {11, FontWeight::semibold, false, 14},  // sectionHeader
    {15, FontWeight::regular, false, 21},   // reading
    {12, FontWeight::regular, true, 16},    // mono
    {12, FontWeight::semibold, true, 16},   // monoStrong
}};

struct Row {
    QFont font;
    double lineHeight = 0;
};

struct State {
    double scale = 1.0;
    UIFontChoice choice = UIFontChoice::system;
    std::uint64_t generation = 0;
    std::map<FontKey, QFont> fonts;
    std::map<FontIdentity, FontKey> identities;
    std::array<Row, kTypeStyleCount> table;
    std::int64_t tableStamp = -1;
};

State& state() {
    static State s;
    return s;
}

// Design points are logical pixels; Qt sizes fonts in points of 1/72 inch
// at 96 logical dpi.
constexpr double kPointsPerPixel = 0.75;

void rebuildTable() {
    State& s = state();
    for (std::size_t i = 0; i < kTypeStyleCount; ++i) {
        const StyleSpec& spec = kStyles[i];
        const QFont& f = ThemeText::font(FontKey{spec.size, spec.weight, spec.monospaced});
        const QFontMetricsF m(f);
        const double own = std::ceil(m.ascent() + m.descent() + m.leading());
        s.table[i] = {f, std::max(std::ceil(spec.lineHeight * s.scale), own)};
    }
    s.tableStamp = static_cast<std::int64_t>(s.generation);
}

const Row& row(TypeStyle style) {
    State& s = state();
    if (s.tableStamp != static_cast<std::int64_t>(s.generation)) rebuildTable();
    return s.table[static_cast<std::size_t>(style)];
}

}  // namespace

std::optional<UIFontChoice> uiFontChoiceFromRaw(const QString& raw) {
    if (raw == QLatin1String("system")) return UIFontChoice::system;
    if (raw == QLatin1String("rounded")) return UIFontChoice::rounded;
    if (raw == QLatin1String("serif")) return UIFontChoice::serif;
    if (raw == QLatin1String("legible")) return UIFontChoice::legible;
    return std::nullopt;
}

QString rawValue(UIFontChoice c) {
    switch (c) {
        case UIFontChoice::rounded: return QStringLiteral("rounded");
        case UIFontChoice::serif: return QStringLiteral("serif");
        case UIFontChoice::legible: return QStringLiteral("legible");
        case UIFontChoice::system: break;
    }
    return QStringLiteral("system");
}

QString title(UIFontChoice c) {
    switch (c) {
        case UIFontChoice::rounded: return localized("settings.font.rounded");
        case UIFontChoice::serif: return localized("settings.font.serif");
        case UIFontChoice::legible: return localized("settings.font.legible");
        case UIFontChoice::system: break;
    }
    return localized("settings.font.system");
}

std::optional<PlainTextFont> plainTextFontFromRaw(const QString& raw) {
    if (raw == QLatin1String("proportional")) return PlainTextFont::proportional;
    if (raw == QLatin1String("monospaced")) return PlainTextFont::monospaced;
    return std::nullopt;
}

QString rawValue(PlainTextFont f) {
    return f == PlainTextFont::monospaced ? QStringLiteral("monospaced") : QStringLiteral("proportional");
}

FontIdentity FontIdentity::of(const QFont& font) { return {font.family(), font.pointSizeF(), font.weight()}; }

double ThemeText::textScale() { return state().scale; }
UIFontChoice ThemeText::uiFontChoice() { return state().choice; }
std::uint64_t ThemeText::textGeneration() { return state().generation; }

int ThemeText::scaled(double designPoints) { return static_cast<int>(std::round(designPoints * state().scale)); }

bool ThemeText::hasVerdana() {
    // fontconfig substitutes another family for a missing one; only an
    // installed Verdana counts.
    return QFontDatabase::hasFamily(QStringLiteral("Verdana"));
}

QFont ThemeText::proportionalFont(UIFontChoice choice, double scaledSize, int weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    switch (choice) {
        case UIFontChoice::serif: {
            QFont serif(QStringLiteral("serif"));
            serif.setStyleHint(QFont::Serif);
            f.setFamily(QFontInfo(serif).family());
            break;
        }
        case UIFontChoice::legible:
            if (hasVerdana()) {
                f.setFamily(QStringLiteral("Verdana"));
                // The face has two weights: regular and bold from semibold up.
                weight = weight >= FontWeight::semibold ? FontWeight::bold : FontWeight::regular;
            }
            break;
        case UIFontChoice::rounded:  // no rounded design here: the system font
        case UIFontChoice::system: break;
    }
    f.setPointSizeF(scaledSize * kPointsPerPixel);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

const QFont& ThemeText::font(const FontKey& key) {
    State& s = state();
    if (auto it = s.fonts.find(key); it != s.fonts.end()) return it->second;
    const double scaledSize = key.size * s.scale;
    QFont f;
    if (key.monospaced) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(scaledSize * kPointsPerPixel);
        f.setWeight(static_cast<QFont::Weight>(key.weight));
    } else {
        f = proportionalFont(s.choice, scaledSize, key.weight);
    }
    auto [it, inserted] = s.fonts.emplace(key, f);
    s.identities[FontIdentity::of(it->second)] = key;
    return it->second;
}

const QFont& ThemeText::font(TypeStyle style) { return row(style).font; }
double ThemeText::lineHeight(TypeStyle style) { return row(style).lineHeight; }

FontKey ThemeText::key(TypeStyle style) {
    const StyleSpec& spec = kStyles[static_cast<std::size_t>(style)];
    return {spec.size, spec.weight, spec.monospaced};
}

double ThemeText::tracking(TypeStyle style, const QString& text) {
    if (style != TypeStyle::sectionHeader) return 0;
    for (const QChar c : text) {
        if (c.isLetter() && (c.isUpper() || c.isLower() || c.toUpper() != c || c.toLower() != c)) return 0.04;
    }
    return 0;
}

const QFont& ThemeText::rowFont(int role) {
    static constexpr TypeStyle roles[] = {TypeStyle::bodyStrong, TypeStyle::body, TypeStyle::body,
                                          TypeStyle::callout, TypeStyle::callout, TypeStyle::calloutStrong};
    return font(roles[std::clamp(role, 0, 5)]);
}

void ThemeText::setFont(QWidget* widget, const FontKey& key) {
    if (!widget) return;
    widget->setProperty("fm.fontKey", QVariantList{key.size, key.weight, key.monospaced});
    widget->setProperty("fm.typeStyle", QVariant());
    widget->setFont(font(key));
}

void ThemeText::setTypeStyle(QWidget* widget, TypeStyle style) {
    if (!widget) return;
    widget->setProperty("fm.typeStyle", static_cast<int>(style));
    widget->setProperty("fm.fontKey", QVariant());
    widget->setFont(font(style));
}

const std::map<FontIdentity, FontKey>& ThemeText::identities() { return state().identities; }

std::map<FontIdentity, FontKey> ThemeText::beginGeneration(double scale, UIFontChoice choice) {
    State& s = state();
    std::map<FontIdentity, FontKey> old = std::move(s.identities);
    s.identities.clear();
    s.scale = scale;
    s.choice = choice;
    ++s.generation;
    s.fonts.clear();
    return old;
}

}  // namespace fm::ui

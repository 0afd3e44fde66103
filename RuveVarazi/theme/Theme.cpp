#include "theme/Theme.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/NotificationCenter.h"
#include "theme/ResolvedTheme.h"
#include "theme/ThemeRefresh.h"

namespace fm::ui {

namespace {

std::atomic<ThemeVariant> appVariant{ThemeVariant::light};
std::atomic<std::uint64_t> generation{0};

constexpr std::int64_t kCustomBit = std::int64_t{1} << 24;

std::size_t reduceSlot(std::int64_t slot) { return static_cast<std::size_t>(((slot % 12) + 12) % 12); }

int toByte(double v) { return v > 0 ? static_cast<int>(std::round(std::min(v, 1.0) * 255.0)) : 0; }

void applyPalette() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setPalette(Theme::palette(Theme::variant()));
    }
}

}  // namespace

QColor Theme::color(ThemeToken token) { return color(token, variant()); }

QColor Theme::color(ThemeToken token, ThemeVariant v) { return ResolvedTheme::current()->color(token, v); }

QColor Theme::dynamicAccountColor(std::int64_t slot) {
    return ResolvedTheme::current()->accountColor(reduceSlot(slot), variant());
}

QColor Theme::accountColor(std::int64_t value) {
    // A negative number is a slot counted from the end (-1 is slot 11), even
    // though its bit 24 is set.
    if (value >= 0 && (value & kCustomBit)) {
        return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                               static_cast<int>(value & 0xFF));
    }
    return dynamicAccountColor(value);
}

std::int64_t Theme::accountColorValue(const QColor& c) {
    QColor rgb = c.isValid() ? c.toRgb() : QColor::fromRgb(91, 97, 112);
    if (!rgb.isValid()) rgb = QColor::fromRgb(91, 97, 112);
    // Extended-range components are clamped by the byte conversion.
    const float r = rgb.redF(), g = rgb.greenF(), b = rgb.blueF();
    return kCustomBit | (std::int64_t{toByte(r)} << 16) | (std::int64_t{toByte(g)} << 8) | toByte(b);
}

const std::array<const char*, kAccountColorCount>& Theme::accountColorNames() {
    static const std::array<const char*, kAccountColorCount> names = {
        "color.petrol", "color.orange", "color.indigo", "color.pink", "color.blue", "color.gray",
        "color.red", "color.green", "color.yellow", "color.purple", "color.cyan", "color.brown",
    };
    return names;
}

ThemeVariant Theme::variant() { return appVariant.load(std::memory_order_relaxed); }

std::uint64_t Theme::colorGeneration() { return generation.load(std::memory_order_relaxed); }

void Theme::setVariant(ThemeVariant v) {
    if (appVariant.exchange(v) == v) return;
    raiseColorGeneration();
    announceColorChange();
}

void Theme::raiseColorGeneration() {
    generation.fetch_add(1);
    applyPalette();
}

void Theme::announceColorChange() {
    refreshThemeEverywhere();
    NotificationCenter::shared().post(kColorsDidChange);
}

QPalette Theme::palette(ThemeVariant v) {
    auto c = [v](ThemeToken t) { return ResolvedTheme::current()->color(t, v); };
    // Translucent tokens are laid over the panel, as they are drawn.
    auto over = [&](ThemeToken t) {
        const QColor col = c(t);
        const QColor panel = c(ThemeToken::panel);
        const double a = col.alphaF();
        return QColor::fromRgbF(static_cast<float>(panel.redF() * (1 - a) + col.redF() * a),
                                static_cast<float>(panel.greenF() * (1 - a) + col.greenF() * a),
                                static_cast<float>(panel.blueF() * (1 - a) + col.blueF() * a));
    };
    QPalette p;
    struct Role {
        QPalette::ColorRole role;
        ThemeToken token;
    };
    // One mapping table from Qt's roles to our tokens.
    const Role roles[] = {
        {QPalette::Window, ThemeToken::panel},
        {QPalette::WindowText, ThemeToken::text},
        {QPalette::Base, ThemeToken::panel},
        {QPalette::AlternateBase, ThemeToken::sidebar},
        {QPalette::Text, ThemeToken::text},
        {QPalette::PlaceholderText, ThemeToken::secondaryText},
        {QPalette::Button, ThemeToken::field},
        {QPalette::ButtonText, ThemeToken::text},
        {QPalette::BrightText, ThemeToken::onAccent},
        {QPalette::Highlight, ThemeToken::selectionEmphasized},
        {QPalette::HighlightedText, ThemeToken::onSelectionEmphasized},
        {QPalette::Link, ThemeToken::accent},
        {QPalette::LinkVisited, ThemeToken::accentPressed},
        {QPalette::ToolTipBase, ThemeToken::panel},
        {QPalette::ToolTipText, ThemeToken::text},
    };
    for (const auto& r : roles) p.setColor(QPalette::All, r.role, c(r.token));
    const QColor line = over(ThemeToken::line);
    p.setColor(QPalette::All, QPalette::Light, c(ThemeToken::panel));
    p.setColor(QPalette::All, QPalette::Midlight, over(ThemeToken::hairline));
    p.setColor(QPalette::All, QPalette::Mid, line);
    p.setColor(QPalette::All, QPalette::Dark, line);
    p.setColor(QPalette::All, QPalette::Shadow, line);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c(ThemeToken::secondaryText));
    }
    p.setColor(QPalette::Inactive, QPalette::Highlight, c(ThemeToken::selection));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c(ThemeToken::text));
    return p;
}

}  // namespace fm::ui

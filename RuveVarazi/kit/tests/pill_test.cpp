#include "kit/Pill.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include "kit/ControlFill.h"
#include "support/ui/qt_printers.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

QColor c(ThemeToken t) { return Theme::color(t); }
QColor over(ThemeToken overlay, ThemeToken base) { return ControlFill::composite(c(overlay), c(base)); }

void hover(Pill& pill, bool in) {
    if (in) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&pill, &e);
    } else {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(&pill, &e);
    }
}

TEST(Pill, FillsPerStyleSurfaceAndState) {
    using S = Pill::Style;
    using T = ThemeToken;
    using Surface = ControlFill::Surface;
    struct Case {
        S style;
        Surface surface;
        QColor normal, hovering, pressed, disabled;
    };
    const QColor clear(Qt::transparent);
    const Case cases[] = {
        {S::standard, Surface::window, c(T::field), over(T::hover, T::field), over(T::pressed, T::field), clear},
        {S::standard, Surface::banner, c(T::panel), over(T::hover, T::panel), over(T::pressed, T::panel), clear},
        {S::outlined, Surface::window, c(T::panel), over(T::hover, T::panel), over(T::pressed, T::panel), clear},
        {S::selected, Surface::window, c(T::active), over(T::hover, T::active), over(T::pressed, T::active), clear},
        {S::plain, Surface::window, clear, c(T::hover), c(T::pressed), clear},
        {S::prominent, Surface::window, c(T::accent), c(T::accentHover), c(T::accentPressed), c(T::field)},
        {S::prominent, Surface::banner, c(T::accent), c(T::accentHover), c(T::accentPressed), c(T::panel)},
    };
    for (const auto& k : cases) {
        Pill pill("Retry", k.style);
        pill.setSurface(k.surface);
        EXPECT_EQ(pill.fillColor(), k.normal);
        hover(pill, true);
        EXPECT_EQ(pill.interaction(), Pill::Interaction::hovering);
        EXPECT_EQ(pill.fillColor(), k.hovering);
        pill.setDown(true);
        EXPECT_EQ(pill.fillColor(), k.pressed);
        pill.setDown(false);
        hover(pill, false);
        pill.setEnabled(false);
        EXPECT_EQ(pill.fillColor(), k.disabled);
        EXPECT_EQ(pill.textToken(), T::secondaryText);
    }
    Pill disabledOnBanner("Go", S::prominent);
    disabledOnBanner.setSurface(Surface::banner);
    disabledOnBanner.setEnabled(false);
    EXPECT_EQ(disabledOnBanner.borderColor(), c(T::secondaryText));
    Pill disabledOnWindow("Go", S::prominent);
    disabledOnWindow.setEnabled(false);
    EXPECT_FALSE(disabledOnWindow.borderColor());
    EXPECT_TRUE(Pill("x", S::outlined).borderColor());
    EXPECT_EQ(Pill("x", S::selected).textToken(), T::chipText);
    EXPECT_EQ(Pill("x", S::plain).textToken(), T::icon);
    EXPECT_EQ(Pill("x", S::prominent).textToken(), T::onAccent);
}

TEST(Pill, AccessibleLabels) {
    Pill pill("Archive");
    EXPECT_EQ(pill.accessibleName(), "Archive");
    pill.setAccessibilityPrefix(QString("Filter"));
    pill.updateAppearance();
    EXPECT_EQ(pill.accessibleName(), "Filter: Archive");
    Pill symbolOnly("", Pill::Style::plain, std::nullopt, QString("trash"));
    symbolOnly.setAccessibilityPrefix(QString("Filter"));
    symbolOnly.updateAppearance();
    EXPECT_EQ(symbolOnly.accessibleName(), "");
}

TEST(Pill, HeightAndEnlargedHitArea) {
    TextScaling::applyText(1.0, UIFontChoice::system);
    struct Case {
        double scale, design, height, hit;
    };
    const Case cases[] = {{1.0, 24, 24, 28}, {1.0, 30, 30, 28}, {1.5, 24, 36, 42}};
    for (const auto& k : cases) {
        TextScaling::applyText(k.scale, UIFontChoice::system);
        Pill pill("Go", Pill::Style::standard, k.design);
        pill.resize(pill.sizeHint());
        EXPECT_EQ(pill.scaledHeight(), k.height);
        EXPECT_EQ(pill.minimumHitHeight(), k.hit);
        EXPECT_EQ(pill.sizeHint().height(), k.height + 2 * Pill::kRingMargin);
        const QRect body = pill.bodyRect();
        const double extra = std::max(0.0, (k.hit - k.height) / 2);
        QSignalSpy clicked(&pill, &QAbstractButton::clicked);
        // Just inside the enlarged area above the body, and just outside it.
        QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(body.center().x(), static_cast<int>(body.top() - extra)));
        QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(body.center().x(), static_cast<int>(body.top() - extra - 1)));
        EXPECT_EQ(clicked.count(), extra > 0 || body.top() - extra >= 0 ? 1 : 0) << k.scale << " " << k.design;
    }
    TextScaling::applyText(1.0, UIFontChoice::system);
}

TEST(Pill, WidthCapAndClick) {
    Pill pill("A rather long title that truncates");
    const int natural = pill.sizeHint().width();
    pill.setMaximumPillWidth(80);
    pill.setMaximumPillWidth(80);
    EXPECT_EQ(pill.maximumWidth(), 80);
    EXPECT_EQ(pill.sizeHint().width(), 80);
    pill.setMaximumPillWidth(std::nullopt);
    EXPECT_EQ(pill.sizeHint().width(), natural);
    int clicks = 0;
    pill.setOnClick([&](Pill* p) {
        EXPECT_EQ(p, &pill);
        ++clicks;
    });
    pill.click();
    EXPECT_EQ(clicks, 1);
    const Pill empty("", Pill::Style::plain, std::nullopt, QString("trash"));
    EXPECT_LT(empty.sizeHint().width(), natural);
}

}  // namespace
}  // namespace fm::ui

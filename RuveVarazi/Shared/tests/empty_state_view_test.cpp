// The empty-state column and the empty-inbox view offscreen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "Shared/EmptyStateView.h"
#include "Shared/Motion.h"
#include "kit/Pill.h"
#include "support/ui/animation_driver.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

struct ScaleGuard {
    explicit ScaleGuard(double s) { TextScaling::applyText(s, UIFontChoice::system); }
    ~ScaleGuard() { TextScaling::applyText(1.0, UIFontChoice::system); }
};

TEST(EmptyStateViewTest, EqualContentDoesNothingAndAChangedSymbolReapplies) {
    EmptyStateView view(EmptyStateContent::listEmpty());
    const int applied = view.applyCount();
    view.setContent(EmptyStateContent::listEmpty());
    EXPECT_EQ(view.applyCount(), applied);
    auto changed = EmptyStateContent::listEmpty();
    changed.symbol = "paperplane";
    view.setContent(changed);
    EXPECT_EQ(view.applyCount(), applied + 1);
    EXPECT_EQ(view.titleLabel()->text(), changed.title);
    EXPECT_EQ(view.accessibleName(), changed.accessibilityDescription());
}

TEST(EmptyStateViewTest, NoDetailHidesTheLabel) {
    EmptyStateView view({"tray", "Nothing", std::nullopt});
    EXPECT_TRUE(view.detailLabel()->isHidden());
    EXPECT_EQ(view.accessibleName(), "Nothing");
    view.setContent({"tray", "Nothing", QString()});
    EXPECT_FALSE(view.detailLabel()->isHidden());  // an empty detail is still a detail
    EXPECT_EQ(view.accessibleName(), "Nothing");
}

TEST(EmptyStateViewTest, ButtonWithoutTitleDropsTheAction) {
    QWidget window;
    auto* view = new EmptyStateView(EmptyStateContent::listEmpty(), nullptr, &window);
    window.resize(400, 400);
    window.show();
    int clicks = 0;
    view->setButton(QString("Refresh"), [&] { ++clicks; });
    EXPECT_FALSE(view->button()->isHidden());
    view->button()->click();
    EXPECT_EQ(clicks, 1);
    view->setButton(std::nullopt);
    EXPECT_TRUE(view->button()->isHidden());
    view->button()->click();
    EXPECT_EQ(clicks, 1);
}

TEST(EmptyStateViewTest, WrapWidthAndSymbolSizeFollowTheTextScale) {
    {
        EmptyStateView view(EmptyStateContent::listEmpty());
        EXPECT_DOUBLE_EQ(view.wrapWidth(), 300);
        EXPECT_EQ(view.symbolPointSize(), 40);
        // A change of half a point or less does not re-wrap.
        view.setFitWidth(300.4);
        EXPECT_DOUBLE_EQ(view.wrapWidth(), 300);
        view.setFitWidth(299.5);
        EXPECT_DOUBLE_EQ(view.wrapWidth(), 300);
        view.setFitWidth(299.4);
        EXPECT_DOUBLE_EQ(view.wrapWidth(), 299.4);
    }
    {
        ScaleGuard scale(1.25);
        EmptyStateView view(EmptyStateContent::listEmpty());
        EXPECT_EQ(view.symbolPointSize(), 50);
    }
    {
        ScaleGuard scale(1.5);
        EmptyStateView view(EmptyStateContent::listEmpty());
        view.setFitWidth(600);
        EXPECT_DOUBLE_EQ(view.wrapWidth(), 540);
    }
}

TEST(EmptyStateViewTest, TextSizeChangeRewrapsOnce) {
    EmptyStateView view(EmptyStateContent::listEmpty());
    view.setFitWidth(1000);
    EXPECT_DOUBLE_EQ(view.wrapWidth(), 360);
    {
        ScaleGuard scale(1.2);
        view.applyTextStyle();
        EXPECT_DOUBLE_EQ(view.wrapWidth(), 432);
        EXPECT_EQ(view.detailLabel()->width(), 432);
    }
}

TEST(EmptyStateViewTest, LongRightToLeftAndEmptyTextsStayInside) {
    QWidget window;
    window.resize(500, 400);
    auto* view = new EmptyStateView(
        {"tray", QString(10'000, QChar(u'W')), QString(10'000, QChar(0x05D0))}, nullptr, &window);
    view->setGeometry(window.rect());
    view->setFitWidth(300);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_LE(view->titleLabel()->width(), 300);
    EXPECT_LE(view->detailLabel()->width(), 300);
    EXPECT_LE(view->sizeHint().width(), 500);
    view->setContent({"tray", QString(), QString()});
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->titleLabel()->text().isEmpty());
}

TEST(EmptyInboxViewTest, ArtSizeSteps) {
    const std::vector<std::pair<double, QSize>> table = {
        {1.0, {140, 160}}, {1.49, {140, 160}}, {1.5, {210, 240}}, {2.0, {210, 240}}};
    for (const auto& [s, size] : table) {
        ScaleGuard scale(s);
        EmptyInboxView view;
        EXPECT_EQ(view.mascot()->minimumSize(), size) << s;
    }
    // Follows a change while alive.
    EmptyInboxView view;
    {
        ScaleGuard scale(1.6);
        EXPECT_EQ(view.mascot()->minimumSize(), QSize(210, 240));
    }
    EXPECT_EQ(view.mascot()->minimumSize(), QSize(140, 160));
}

TEST(EmptyInboxViewTest, SlotColourFollowsTheAppearance) {
    Theme::setVariant(ThemeVariant::dark);
    EXPECT_EQ(EmptyInboxView::color(EmptyInboxView::Paint::slot), Theme::color(ThemeToken::panel));
    Theme::setVariant(ThemeVariant::light);
    QColor expected = Theme::color(ThemeToken::text);
    expected.setAlphaF(0.14f);
    EXPECT_EQ(EmptyInboxView::color(EmptyInboxView::Paint::slot), expected);
    EXPECT_EQ(EmptyInboxView::color(EmptyInboxView::Paint::flag), Theme::color(ThemeToken::accent));
}

TEST(EmptyInboxViewTest, AppearAnimationOnlyWhenAllowed) {
    fm::testing::ManualAnimationDriver driver;
    auto defaults = UserDefaults::memoryOnly();
    Motion::setDefaultsForTesting(defaults.get());
    EmptyInboxView view;
    view.resize(400, 500);
    view.show();

    Motion::setReduceMotionForTesting(true);
    view.animateAppearance();
    EXPECT_FALSE(view.isAnimatingAppearance());

    Motion::setReduceMotionForTesting(false);
    defaults->set("animations.emptyInbox", false);
    view.animateAppearance();
    EXPECT_FALSE(view.isAnimatingAppearance());

    defaults->set("animations.emptyInbox", QString("no"));  // not a Bool: on
    view.animateAppearance();
    EXPECT_TRUE(view.isAnimatingAppearance());
    EXPECT_NE(view.state()->graphicsEffect(), nullptr);
    driver.advanceBy(120);
    EXPECT_TRUE(view.isAnimatingAppearance());
    driver.advanceBy(130);
    EXPECT_FALSE(view.isAnimatingAppearance());
    EXPECT_EQ(view.state()->graphicsEffect(), nullptr);

    Motion::setReduceMotionForTesting(std::nullopt);
    Motion::setDefaultsForTesting(nullptr);
}

}  // namespace
}  // namespace fm::ui

#include <gtest/gtest.h>

#include <QLabel>

#include "kit/Accessibility.h"
#include "kit/ControlFill.h"
#include "kit/OpaqueDividerSplitView.h"
#include "kit/StartupProgress.h"
#include "support/ui/qt_printers.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

TEST(StartupIndicatorView, GapWidthAndAnnouncements) {
    std::vector<QString> announced;
    Accessibility::setBackend([&](const QString& t, int p, QWidget*) {
        EXPECT_EQ(p, 50);
        announced.push_back(t);
    });
    StartupIndicatorView view(StartupProgress::Phase::loading);
    view.show();
    view.resize(800, 600);
    EXPECT_EQ(view.content()->width(), 440);
    EXPECT_EQ(view.label()->y() - view.spinner()->geometry().bottom() - 1, 14);
    view.resize(488, 600);
    EXPECT_EQ(view.content()->width(), 440);
    view.resize(400, 600);
    EXPECT_EQ(view.content()->width(), 352);
    EXPECT_EQ(view.content()->x(), 24);
    TextScaling::applyText(1.5, UIFontChoice::system);
    EXPECT_EQ(view.label()->y() - view.spinner()->geometry().bottom() - 1, 21);
    TextScaling::applyText(1.0, UIFontChoice::system);

    view.setPhase(StartupProgress::Phase::migrating);  // spinner not running: nothing said
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(view.accessibleName(), StartupIndicatorView::title(StartupProgress::Phase::migrating));
    view.setSpinnerAnimating(true);
    view.setPhase(StartupProgress::Phase::migrating);  // unchanged
    view.setPhase(StartupProgress::Phase::loading);
    EXPECT_EQ(announced, std::vector<QString>{StartupIndicatorView::title(StartupProgress::Phase::loading)});
    view.setSpinnerAnimating(false);
    Accessibility::setBackend({});
}

TEST(OpaqueDividerSplitView, WhichHandlesArePainted) {
    OpaqueDividerSplitView split;
    for (int i = 0; i < 3; ++i) split.addWidget(new QLabel(QString("pane %1").arg(i)));
    split.resize(900, 400);
    split.setSizes({300, 300, 300});
    EXPECT_FALSE(split.paintsHandle(0));  // Qt's first handle is never shown
    EXPECT_TRUE(split.paintsHandle(1));
    EXPECT_TRUE(split.paintsHandle(2));
    split.setSizes({450, 0, 450});  // middle pane collapsed
    EXPECT_TRUE(split.paintsHandle(1));
    EXPECT_FALSE(split.paintsHandle(2));
    split.widget(2)->hide();  // now only the first shows
    EXPECT_FALSE(split.paintsHandle(1));
    EXPECT_FALSE(split.paintsHandle(2));
    EXPECT_EQ(OpaqueDividerSplitView::dividerColor().alpha(), 255);
    EXPECT_EQ(OpaqueDividerSplitView::dividerColor(),
              blend(Theme::color(ThemeToken::panel), Theme::color(ThemeToken::line)));
}

}  // namespace
}  // namespace fm::ui

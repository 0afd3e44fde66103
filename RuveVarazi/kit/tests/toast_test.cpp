#include "kit/ActionToast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "kit/Accessibility.h"
#include "kit/AnimationPreferences.h"
#include "kit/UndoRing.h"
#include "platform/Localized.h"
#include "support/ui/qt_printers.h"
#include "theme/TextScaling.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

class ToastTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Accessibility::setBackend([this](const QString& t, int p, QWidget*) { announced_.emplace_back(t, p); });
        Accessibility::setScreenReaderRunning(false);
        UndoRing::setDefaults(defaults_.get());
        UndoRing::setReduceMotion(false);
        host_.resize(600, 400);
        auto* layout = new QVBoxLayout(&host_);
        list_ = new QLineEdit;
        layout->addWidget(list_);
        toast_ = new ActionToast(&host_, clock_);
        toast_->setReturnFocusTo(list_);
        host_.show();
    }
    void TearDown() override {
        Accessibility::setBackend({});
        Accessibility::setScreenReaderRunning(std::nullopt);
        UndoRing::setDefaults(nullptr);
        UndoRing::setReduceMotion(std::nullopt);
    }
    ManualClock clock_;
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::memoryOnly();
    QWidget host_;
    QLineEdit* list_ = nullptr;
    ActionToast* toast_ = nullptr;
    std::vector<std::pair<QString, int>> announced_;
};

TEST_F(ToastTest, NoUndoHidesTheButtonAndAnnouncesTheMessageOnly) {
    Accessibility::setScreenReaderRunning(true);
    toast_->show("Moved to Archive", {}, false, 5);
    EXPECT_TRUE(toast_->isVisible());
    EXPECT_FALSE(toast_->undoButton()->isVisible());
    EXPECT_EQ(announced_.back(), std::make_pair(QString("Moved to Archive"), 90));
    EXPECT_EQ(toast_->displaySeconds(), 5);
    clock_.advance(4999ms);
    EXPECT_TRUE(toast_->isVisible());
    clock_.advance(1ms);
    EXPECT_FALSE(toast_->isVisible());
}

TEST_F(ToastTest, ScreenReaderMinimumAppliesOnlyToUndoWithoutRing) {
    struct Case {
        bool screenReader, ring, undo;
        double seconds;
    };
    const Case cases[] = {{true, false, true, 15}, {true, true, true, 5}, {false, false, true, 5}, {true, false, false, 5}};
    for (const auto& c : cases) {
        Accessibility::setScreenReaderRunning(c.screenReader);
        toast_->show("Deleted", c.undo ? std::function<void()>([] {}) : nullptr, c.ring, 5);
        EXPECT_EQ(toast_->displaySeconds(), c.seconds);
        clock_.advance(std::chrono::seconds(static_cast<int>(c.seconds)) - 1ms);
        EXPECT_TRUE(toast_->isVisible());
        clock_.advance(1ms);
        EXPECT_FALSE(toast_->isVisible());
    }
    Accessibility::setScreenReaderRunning(false);
    toast_->show("Deleted", [] {}, false, 5);
    EXPECT_EQ(announced_.back().first, "Deleted, " + localized("a11y.toast.undo_hint"));
}

TEST_F(ToastTest, TheNewestTimerWinsOverAThousandShows) {
    int undone = 0;
    for (int i = 0; i < 1000; ++i) {
        if (i % 2) toast_->show(QString("Toast %1").arg(i), [&] { ++undone; }, i % 4 == 1, 5);
        else toast_->show(QString("Toast %1").arg(i), {}, false, 5);
        clock_.advance(1ms);
    }
    EXPECT_EQ(clock_.pendingTimers(), 1u);
    EXPECT_TRUE(toast_->isVisible());
    EXPECT_TRUE(toast_->undoButton()->isVisible());  // the last one (999) is undoable
    clock_.advance(4998ms);
    EXPECT_TRUE(toast_->isVisible());
    clock_.advance(1ms);
    EXPECT_FALSE(toast_->isVisible());
    EXPECT_EQ(undone, 0);
    // Two shows 1 s apart: hidden 5 s after the second.
    toast_->show("A", {}, false, 5);
    clock_.advance(1s);
    toast_->show("B", {}, false, 5);
    clock_.advance(4999ms);
    EXPECT_TRUE(toast_->isVisible());
    clock_.advance(1ms);
    EXPECT_FALSE(toast_->isVisible());
}

TEST_F(ToastTest, UndoReturnsFocusOnlyFromInsideTheToast) {
    int undone = 0;
    toast_->show("Archived", [&] { ++undone; }, false, 5);
    QApplication::setActiveWindow(&host_);
    (void)QTest::qWaitForWindowActive(&host_, 1000);
    toast_->undoButton()->setFocus();
    if (QApplication::focusWidget() != toast_->undoButton()) GTEST_SKIP() << "offscreen window did not take focus";
    toast_->undoButton()->click();
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(toast_->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), list_);

    auto* elsewhere = new QLineEdit(&host_);
    host_.layout()->addWidget(elsewhere);
    elsewhere->show();
    elsewhere->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), elsewhere);
    toast_->show("Archived", [&] { ++undone; }, false, 5);
    clock_.advance(5s);
    EXPECT_EQ(QApplication::focusWidget(), elsewhere);  // focus elsewhere is never moved
}

TEST_F(ToastTest, RingDrainsOnlyWhenAllowedAndAHiddenRingRunsNothing) {
    struct Case {
        QVariant master, feature;
        bool reduceMotion;
        double seconds;
        bool drains;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), false, 5, true},       {false, QVariant(), false, 5, false},
        {QVariant(), false, false, 5, false},           {QVariant(), QVariant(), true, 5, false},
        {QVariant(), QVariant(), false, 0, false},      {QVariant(), QVariant(), false, -1, false},
        {QString("no"), qint64{0}, false, 5, true},
    };
    for (const auto& c : cases) {
        if (c.master.isValid()) defaults_->set(AnimationPreferences::kMasterKey, c.master);
        else defaults_->remove(AnimationPreferences::kMasterKey);
        const QString key = AnimationPreferences::key(AnimationFeature::undoRing);
        if (c.feature.isValid()) defaults_->set(key, c.feature);
        else defaults_->remove(key);
        UndoRing::setReduceMotion(c.reduceMotion);
        toast_->show("Deleted", [] {}, true, c.seconds);
        EXPECT_EQ(toast_->ring()->isDraining(), c.drains);
        EXPECT_EQ(toast_->ring()->progress(), 1.0);
        toast_->ring()->cancel();
        EXPECT_FALSE(toast_->ring()->isDraining());
        EXPECT_EQ(toast_->ring()->progress(), 1.0);
    }
    UndoRing::setReduceMotion(false);
    defaults_->remove(AnimationPreferences::kMasterKey);
    defaults_->remove(AnimationPreferences::key(AnimationFeature::undoRing));
    toast_->show("Deleted", [] {}, true, 5);
    EXPECT_TRUE(toast_->ring()->isDraining());
    toast_->show("Deleted", [] {}, false, 5);  // without the ring
    EXPECT_FALSE(toast_->ring()->isVisible());
    EXPECT_FALSE(toast_->ring()->isDraining());
    toast_->show("Deleted", [] {}, true, 5);
    toast_->returnFocus();  // hidden: the animation stops
    EXPECT_EQ(toast_->ring()->animation().state(), QAbstractAnimation::Stopped);
}

TEST(UndoRing, SizeAndRadiusFollowTheTextScale) {
    for (auto [scale, side, radius] : {std::tuple{1.0, 16, 7.0}, std::tuple{1.5, 24, 11.0}}) {
        TextScaling::applyText(scale, UIFontChoice::system);
        UndoRing ring;
        ring.resize(ring.sizeHint());
        EXPECT_EQ(ring.sizeHint(), QSize(side, side));
        EXPECT_EQ(ring.radius(), radius);
    }
    TextScaling::applyText(1.0, UIFontChoice::system);
}

TEST_F(ToastTest, LongAndEmptyMessagesStayInside) {
    for (const QString& message : {QString(10000, 'm'), QString()}) {
        toast_->resize(400, toast_->sizeHint().height());
        toast_->show(message, [] {}, true, 5);
        toast_->resize(400, toast_->sizeHint().height());
        EXPECT_LE(toast_->label()->geometry().right(), toast_->undoButton()->geometry().left());
        EXPECT_LE(toast_->undoButton()->geometry().right(), toast_->width());
        EXPECT_GE(toast_->label()->width(), 0);
    }
}

}  // namespace
}  // namespace fm::ui

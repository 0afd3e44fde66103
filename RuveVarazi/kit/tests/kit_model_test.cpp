// The pure parts of the kit, under a QCoreApplication without display.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QThread>

#include <thread>

#include "kit/Accessibility.h"
#include "kit/AnimationPreferences.h"
#include "kit/ContentState.h"
#include "kit/ControlFill.h"
#include "kit/StartupProgress.h"
#include "platform/Localized.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/ui/qt_printers.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

struct Recorded {
    QString text;
    int priority;
    QWidget* element;
};

class AnnounceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Accessibility::setBackend([this](const QString& t, int p, QWidget* e) { recorded_.push_back({t, p, e}); });
    }
    void TearDown() override {
        Accessibility::setBackend({});
        Accessibility::setLockedCheck({});
    }
    std::vector<Recorded> recorded_;
};

TEST_F(AnnounceTest, EmptyAndLockedPostNothingAndNoWindowMeansTheApplication) {
    Accessibility::announce("", Accessibility::High);
    bool locked = true;
    Accessibility::setLockedCheck([&] { return locked; });
    Accessibility::announce("secret subject", Accessibility::High);
    EXPECT_TRUE(recorded_.empty());
    locked = false;
    Accessibility::announce("Moved", Accessibility::Medium);
    Accessibility::announce("Moved", Accessibility::Medium);  // no de-duplication here
    ASSERT_EQ(recorded_.size(), 2u);
    EXPECT_EQ(recorded_[0].text, "Moved");
    EXPECT_EQ(recorded_[0].priority, 50);
    EXPECT_EQ(recorded_[0].element, nullptr);
}

TEST(Accessibility, JoinLabels) {
    EXPECT_EQ(Accessibility::joinLabels({std::nullopt, QString("One"), QString(""), QString("Two")}), "One, Two");
    EXPECT_EQ(Accessibility::joinLabels({std::nullopt, QString("")}), "");
    EXPECT_EQ(Accessibility::joinLabels({QString(" ")}), " ");
}

TEST(Accessibility, Keys) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool menu;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::ControlModifier, true},
        {Qt::Key_F10, Qt::ShiftModifier, true},
        {Qt::Key_Menu, Qt::NoModifier, true},
        {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_F10, Qt::NoModifier, false},
        {Qt::Key_Return, Qt::NoModifier, false},
        {Qt::Key_F10, Qt::ShiftModifier | Qt::KeypadModifier, true},
    };
    for (const auto& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(isContextMenuKey(e), c.menu) << c.key << " " << c.mods.toInt();
    }
    // A Russian layout's "о" on the J key (evdev 36 + 8 = 44) gives j.
    QKeyEvent cyrillic(QEvent::KeyPress, 0x41E, Qt::NoModifier, 44, 0, 0, QString::fromUtf8("о"));
    EXPECT_EQ(shortcutLetter(cyrillic), QChar('j'));
    QKeyEvent shiftJ(QEvent::KeyPress, Qt::Key_J, Qt::ShiftModifier, 44, 0, 0, "J");
    EXPECT_EQ(shortcutLetter(shiftJ), QChar('j'));
    QKeyEvent one(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, 10, 0, 0, "1");
    EXPECT_EQ(shortcutLetter(one), std::nullopt);
    QKeyEvent noScan(QEvent::KeyPress, 0x41E, Qt::NoModifier, QString::fromUtf8("о"));
    EXPECT_EQ(shortcutLetter(noScan), std::nullopt);
    QKeyEvent unknown(QEvent::KeyPress, 0x416, Qt::NoModifier, 99, 0, 0, QString::fromUtf8("ж"));
    EXPECT_EQ(shortcutLetter(unknown), std::nullopt);
}

TEST(Accessibility, FocusVisibilityFollowsTheFocusReason) {
    FocusVisibility f;
    const std::pair<Qt::FocusReason, bool> cases[] = {
        {Qt::TabFocusReason, true},     {Qt::BacktabFocusReason, true}, {Qt::ShortcutFocusReason, true},
        {Qt::MouseFocusReason, false},  {Qt::PopupFocusReason, false},  {Qt::OtherFocusReason, false},
        {Qt::ActiveWindowFocusReason, false},
    };
    for (const auto& [reason, visible] : cases) {
        f.noteFirstResponder(reason);
        EXPECT_EQ(f.isVisible, visible) << reason;
    }
}

TEST(AnimationPreferences, SwitchesReadAsOnUnlessFalse) {
    auto d = UserDefaults::memoryOnly();
    EXPECT_TRUE(AnimationPreferences::storedMasterSwitch(*d));
    for (auto f : AnimationPreferences::allFeatures) EXPECT_TRUE(AnimationPreferences::storedValue(f, *d));
    EXPECT_EQ(AnimationPreferences::key(AnimationFeature::undoRing), "animations.undoRing");
    EXPECT_EQ(AnimationPreferences::fromRawValue("undoRing"), AnimationFeature::undoRing);
    EXPECT_FALSE(AnimationPreferences::fromRawValue("UndoRing"));
    struct Case {
        QVariant master, feature;
        bool reduceMotion, allowed;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), false, true},
        {QString("false"), QVariant(), false, true},  // a text counts as on
        {qint64{0}, qint64{0}, false, true},          // so does a number
        {false, true, false, false},
        {true, false, false, false},
        {true, true, true, false},
        {QVariant(), QString("no"), false, true},
    };
    for (const auto& c : cases) {
        if (c.master.isValid()) d->set(AnimationPreferences::kMasterKey, c.master);
        else d->remove(AnimationPreferences::kMasterKey);
        if (c.feature.isValid()) d->set(AnimationPreferences::key(AnimationFeature::undoRing), c.feature);
        else d->remove(AnimationPreferences::key(AnimationFeature::undoRing));
        EXPECT_EQ(AnimationPreferences::allows(AnimationFeature::undoRing, *d, c.reduceMotion), c.allowed)
            << c.master.toString().toStdString() << "/" << c.feature.toString().toStdString();
    }
    QObject context;
    int posts = 0;
    NotificationCenter::shared().addObserver(AnimationPreferences::kDidChange, &context, [&](const Notification&) {
        ++posts;
        EXPECT_FALSE(AnimationPreferences::storedValue(AnimationFeature::flagSpring, *d));
    });
    AnimationPreferences::setValue(false, AnimationFeature::flagSpring, *d);
    AnimationPreferences::setValue(false, AnimationFeature::flagSpring, *d);
    EXPECT_EQ(posts, 2);
}

TEST(ControlFill, CompositeAndBlend) {
    const QColor base(255, 255, 255), overlay(0, 0, 0, 128);
    const QColor c = ControlFill::composite(overlay, base);
    EXPECT_EQ(c.alpha(), 255);
    EXPECT_NEAR(c.redF(), 1 - 128 / 255.0, 1e-3);
    EXPECT_EQ(ControlFill::composite(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)).alpha(), 0);
    EXPECT_EQ(ControlFill::composite(QColor(), base), base);
    EXPECT_EQ(ControlFill::composite(QColor(10, 20, 30), base), QColor(10, 20, 30));
    EXPECT_EQ(blend(QColor(0, 0, 255), QColor(255, 0, 0)), QColor(255, 0, 0));
    EXPECT_EQ(blend(QColor(0, 0, 255), QColor(255, 0, 0, 0)), QColor(0, 0, 255));
    const QColor mean = blend(QColor(0, 0, 200), QColor(200, 0, 0, 128));
    EXPECT_NEAR(mean.redF(), 200 / 255.0 * 128 / 255.0, 2e-3);
    EXPECT_EQ(blend(QColor(1, 2, 3), QColor()), QColor(1, 2, 3));
}

TEST(ContentState, EqualityAndDescriptions) {
    const EmptyStateContent a{"tray", "Nothing here", QString("New mail shows up here.")};
    EXPECT_EQ(a.accessibilityDescription(), "Nothing here, New mail shows up here.");
    EXPECT_EQ((EmptyStateContent{"tray", "T", std::nullopt}).accessibilityDescription(), "T");
    EXPECT_EQ(ContentState::empty(a), ContentState::empty(a));
    EXPECT_FALSE(ContentState::error("A", std::nullopt) == ContentState::error("A", QString("")));
    EXPECT_FALSE(ContentState::error("A") == ContentState::offline());
    EXPECT_EQ(ContentState::loading(), ContentState::loading());
    EXPECT_EQ(ContentState::error("Failed", QString("")).accessibilityDescription(), "Failed");
    EXPECT_EQ(ContentState::error("Failed", QString("timeout")).accessibilityDescription(), "Failed, timeout");
    EXPECT_EQ(ContentState::offline().accessibilityDescription(), localized("content.offline"));
    EXPECT_EQ(ContentState::empty(a).accessibilityDescription(), a.accessibilityDescription());
}

TEST(StartupProgress, PhasesFromEightThreadsArriveOnTheMainThreadLatestLast) {
    StartupProgress& progress = StartupProgress::shared();
    std::vector<StartupProgress::Phase> delivered;
    bool offMain = false;
    const auto mainThread = QThread::currentThread();
    progress.setOnChange([&](StartupProgress::Phase p) {
        offMain |= QThread::currentThread() != mainThread;
        delivered.push_back(p);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &progress] {
            for (int i = 0; i < 200; ++i) {
                progress.setPhase((i + t) % 2 ? StartupProgress::Phase::migrating : StartupProgress::Phase::loading);
            }
        });
    }
    for (auto& t : threads) t.join();
    progress.setPhase(StartupProgress::Phase::migrating);
    progress.setPhase(StartupProgress::Phase::migrating);  // the same phase queues nothing
    fm::testing::spin_for(50);
    EXPECT_FALSE(offMain);
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.back(), StartupProgress::Phase::migrating);
    EXPECT_EQ(progress.phase(), StartupProgress::Phase::migrating);
    const auto count = delivered.size();
    progress.setPhase(StartupProgress::Phase::migrating);
    fm::testing::spin_for(20);
    EXPECT_EQ(delivered.size(), count);
    progress.setOnChange({});
    progress.setPhase(StartupProgress::Phase::loading);
}

TEST(StartupProgress, LogPhaseMeasuresOnTheClock) {
    ManualClock clock;
    const auto start = clock.now();
    clock.advance(std::chrono::microseconds(12345));
    std::string line;
    Log::setSink([&](LogLevel, std::string_view, std::string_view m) { line = std::string(m); });
    const double ms = StartupProgress::logPhase("store_open", start, "note", clock);
    Log::setSink({});
    EXPECT_DOUBLE_EQ(ms, 12.345);
    EXPECT_EQ(line, "start phase store_open: 12.3 ms note");
}

}  // namespace
}  // namespace fm::ui

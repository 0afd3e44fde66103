// Glyph pops on a painted test cell, driven by a manual animation clock,
// and the sidebar's unread bounce on the stand-in sidebar.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>
#include <QTest>

#include "Shared/GlyphPop.h"
#include "Shared/Motion.h"
#include "mainwindow/Columns.h"
#include "support/ui/animation_driver.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

// A cell that paints a glyph, leaving it out while a pop runs.
class TestCell final : public QWidget, public GlyphPopHost {
  public:
    int glyphPaints = 0;
    int popPaints = 0;
    QWidget* popHostWidget() override { return this; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (popLayer()) {
            ++popPaints;
            paintGlyphPop(p);
        } else {
            ++glyphPaints;
            p.fillRect(QRect(10, 10, 12, 12), Qt::red);
        }
    }
};

class GlyphPopTest : public ::testing::Test {
  protected:
    fm::testing::ManualAnimationDriver driver;
    static GlyphPopHost::Draw counting(int* calls) {
        return [calls](QPainter& p, const QRectF& r) {
            ++*calls;
            p.fillRect(r, Qt::red);
        };
    }
};

TEST_F(GlyphPopTest, PopRunsThroughItsKeyframesAndEnds) {
    TestCell cell;
    cell.resize(100, 40);
    cell.show();
    int draws = 0;
    cell.popGlyph(GlyphPopSpec::flagSpring(QRectF(10, 10, 12, 12)), counting(&draws));
    ASSERT_NE(cell.popLayer(), nullptr);
    EXPECT_EQ(draws, 0);  // deferred to the next turn
    QCoreApplication::processEvents();
    EXPECT_EQ(draws, 1);
    const GlyphPop* pop = cell.popLayer();
    ASSERT_TRUE(pop->isRunning());
    EXPECT_FALSE(pop->picture().isNull());
    EXPECT_DOUBLE_EQ(pop->pixelRatio(), cell.windowHandle()->devicePixelRatio());  // 1 offscreen
    EXPECT_NEAR(pop->currentScale(), 0.6, 1e-6);
    // Ease-out over the whole timeline, values linear between keys: the
    // scale passes through the 1.15 overshoot and settles at 1.
    double peak = 0;
    for (int ms = 0; ms < 350; ms += 10) {
        driver.advanceBy(10);
        if (cell.popLayer()) peak = std::max(peak, cell.popLayer()->currentScale());
    }
    EXPECT_NEAR(peak, 1.15, 0.03);
    driver.advanceBy(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(cell.popLayer(), nullptr);
    cell.glyphPaints = 0;
    cell.repaint();
    EXPECT_EQ(cell.glyphPaints, 1);
}

TEST_F(GlyphPopTest, SecondPopBeforeTheDeferredStepWins) {
    TestCell cell;
    cell.show();
    int first = 0, second = 0;
    cell.popGlyph(GlyphPopSpec::unreadHop(QRectF(40, 10, 20, 14)), counting(&first));
    cell.popGlyph(GlyphPopSpec::flagSpring(QRectF(10, 10, 12, 12)), counting(&second));
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    ASSERT_NE(cell.popLayer(), nullptr);
    EXPECT_EQ(cell.popLayer()->spec().duration, 0.35);
}

TEST_F(GlyphPopTest, PopWhileAnotherAnimatesReplacesIt) {
    TestCell cell;
    cell.show();
    int draws = 0;
    cell.popGlyph(GlyphPopSpec::flagSpring(QRectF(10, 10, 12, 12)), counting(&draws));
    QCoreApplication::processEvents();
    driver.advanceBy(100);
    cell.popGlyph(GlyphPopSpec::flagSpring(QRectF(10, 10, 12, 12)), counting(&draws));
    QCoreApplication::processEvents();
    const GlyphPop* second = cell.popLayer();
    ASSERT_NE(second, nullptr);
    driver.advanceBy(300);  // past the first one's end
    EXPECT_EQ(cell.popLayer(), second);
    driver.advanceBy(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(cell.popLayer(), nullptr);
}

TEST_F(GlyphPopTest, CancelBeforeTheDeferredStep) {
    TestCell cell;
    int draws = 0;
    cell.popGlyph(GlyphPopSpec::flagSpring(QRectF(10, 10, 12, 12)), counting(&draws));
    cell.cancelGlyphPop();
    EXPECT_EQ(cell.popLayer(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(cell.popLayer(), nullptr);
}

TEST_F(GlyphPopTest, HostDestroyedMidPopAndScaleWithoutAWindow) {
    auto* cell = new TestCell;  // never shown: no window
    int draws = 0;
    cell->popGlyph(GlyphPopSpec::flagSpring(QRectF(10, 10, 12, 12)), counting(&draws));
    QCoreApplication::processEvents();
    ASSERT_NE(cell->popLayer(), nullptr);
    EXPECT_DOUBLE_EQ(cell->popLayer()->pixelRatio(),
                     cell->windowHandle() ? cell->windowHandle()->devicePixelRatio() : 2.0);
    driver.advanceBy(100);
    delete cell;
    driver.advanceBy(400);
    QCoreApplication::processEvents();
    // And one destroyed before its deferred step.
    auto* other = new TestCell;
    other->popGlyph(GlyphPopSpec::flagSpring(QRectF(0, 0, 8, 8)), counting(&draws));
    delete other;
    QCoreApplication::processEvents();
    EXPECT_EQ(draws, 1);
}

SidebarItemInfo folder(std::int64_t id, std::int64_t unread,
                       MailboxRole role = MailboxRole::other) {
    SidebarItemInfo i;
    i.kind = SidebarItemInfo::Kind::folder;
    i.key = SidebarItemInfo::folderKey(id);
    i.mailboxId = id;
    i.unread = unread;
    i.role = role;
    i.accountId = 1;
    return i;
}

TEST(UnreadBounceTest, GrownCountsHopOnTheVisibleRows) {
    auto defaults = UserDefaults::memoryOnly();
    Motion::setDefaultsForTesting(defaults.get());
    Motion::setReduceMotionForTesting(false);
    QWidget window;
    auto* sidebar = new StandInSidebar(&window);
    sidebar->resize(240, 600);
    window.resize(240, 600);
    window.show();

    const auto rebuild = [&](std::vector<SidebarItemInfo> items) {
        QHash<QString, std::int64_t> previous;
        unreadCounts(sidebar->sidebarItems(), previous);
        sidebar->setItems(std::move(items));
        bounceGrownUnreadCounts(*sidebar, sidebar, previous);
        QCoreApplication::processEvents();
    };
    rebuild(
        {folder(1, 3), folder(2, 4), folder(3, 0, MailboxRole::drafts)});  // first model: nothing
    EXPECT_TRUE(sidebar->hoppedKeys().isEmpty());
    rebuild({folder(1, 4), folder(2, 3), folder(3, 2, MailboxRole::drafts), folder(4, 5)});
    EXPECT_EQ(sidebar->hoppedKeys(), QSet<QString>{"mailbox/1"});

    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> offCases = {
        {"master off", [&] { defaults->set("animations.enabled", false); }},
        {"feature off", [&] { defaults->set("animations.unreadBounce", false); }},
        {"reduce motion", [&] { Motion::setReduceMotionForTesting(true); }},
        {"rail", [&] { sidebar->setRail(true); }},
    };
    std::int64_t n = 10;
    for (const auto& c : offCases) {
        SCOPED_TRACE(c.what);
        defaults->remove("animations.enabled");
        defaults->remove("animations.unreadBounce");
        Motion::setReduceMotionForTesting(false);
        sidebar->setRail(false);
        c.arrange();
        const_cast<QSet<QString>&>(sidebar->hoppedKeys()).clear();
        rebuild({folder(1, ++n)});
        EXPECT_TRUE(sidebar->hoppedKeys().isEmpty());
    }
    // Switches stored as strings count as on.
    defaults->set("animations.enabled", QString("false"));
    defaults->remove("animations.unreadBounce");
    Motion::setReduceMotionForTesting(false);
    sidebar->setRail(false);
    rebuild({folder(1, ++n)});
    EXPECT_EQ(sidebar->hoppedKeys(), QSet<QString>{"mailbox/1"});

    // A folder scrolled out of the visible rows grows: no row is marked,
    // and it does not pop later either.
    std::vector<SidebarItemInfo> many;
    for (std::int64_t id = 100; id < 200; ++id) many.push_back(folder(id, 1));
    rebuild(many);
    const_cast<QSet<QString>&>(sidebar->hoppedKeys()).clear();
    many.back().unread = 2;
    many.front().unread = 2;
    rebuild(many);
    EXPECT_EQ(sidebar->hoppedKeys(), QSet<QString>{"mailbox/100"});

    Motion::setReduceMotionForTesting(std::nullopt);
    Motion::setDefaultsForTesting(nullptr);
}

}  // namespace
}  // namespace fm::ui

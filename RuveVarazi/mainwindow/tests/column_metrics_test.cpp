// The derived widths, without a display.
#include "mainwindow/ColumnMetrics.h"

#include <gtest/gtest.h>

namespace fm::ui {
namespace {

TEST(ColumnMetrics, AtTextScalesOneAndOnePointFour) {
    struct Case {
        double s;
        int rail, wmin, fullDefault, maximum, list, reader, search, outbox, height, windowWidth;
        double threshold;
    };
    const Case cases[] = {
        {1.0, 64, 200, 240, 400, 320, 360, 760, 480, 560, 900, 132},
        {1.4, 77, 240, 288, 480, 384, 432, 912, 576, 616, 1080, 158.5},
    };
    for (const auto& c : cases) {
        const ColumnMetrics m{c.s};
        EXPECT_EQ(m.railWidth(), c.rail) << c.s;
        EXPECT_EQ(m.fullMinimum(), c.wmin);
        EXPECT_EQ(m.fullDefault(), c.fullDefault);
        EXPECT_EQ(m.sidebarMaximum(), c.maximum);
        EXPECT_EQ(m.listMinimum(), c.list);
        EXPECT_EQ(m.readerMinimum(), c.reader);
        EXPECT_EQ(m.searchMinimum(), c.search);
        EXPECT_EQ(m.outboxMinimum(), c.outbox);
        EXPECT_EQ(m.minimumHeight(), c.height);
        EXPECT_EQ(m.windowMinimumWidth(), c.windowWidth);
        EXPECT_EQ(m.railThreshold(), c.threshold);
    }
    // Without a window the clearance is 82, so the rail is never narrower.
    EXPECT_EQ(ColumnMetrics{1.0}.railWidth(false), 82);
}

TEST(ColumnMetrics, DividerSnapsAndSettles) {
    const ColumnMetrics m{1.0};
    struct Case {
        int proposed, rest;
    };
    const Case cases[] = {{131, 64}, {132, 200}, {199, 200}, {200, 200}, {350, 350}, {401, 400}, {10, 64}};
    for (const auto& c : cases) EXPECT_EQ(m.snapSidebar(c.proposed), c.rest) << c.proposed;
    EXPECT_EQ(m.settleSidebar(150), 200);
    EXPECT_EQ(m.settleSidebar(100), 64);
    EXPECT_EQ(m.settleSidebar(250), 250);
}

TEST(ColumnMetrics, FitsToScreens) {
    struct Case {
        double s;
        int width;
        ColumnFit fit;
    };
    const Case cases[] = {
        {1.0, 1440, ColumnFit::full}, {1.0, 1080, ColumnFit::full}, {1.0, 1024, ColumnFit::full},
        {1.0, 700, ColumnFit::single}, {1.0, 899, ColumnFit::rail}, {1.0, 745, ColumnFit::single},
        {1.4, 1440, ColumnFit::full}, {1.4, 1080, ColumnFit::full}, {1.4, 1024, ColumnFit::rail},
        {1.4, 700, ColumnFit::single},
    };
    for (const auto& c : cases) EXPECT_EQ(ColumnMetrics{c.s}.fitFor(c.width, 1), c.fit) << c.s << " " << c.width;
    EXPECT_EQ(ColumnMetrics{1.0}.fitFor(std::nullopt, 1), ColumnFit::full);
    EXPECT_EQ(ColumnMetrics{1.0}.minimumWidth(ColumnFit::rail, 1), 64 + 320 + 360 + 2);
    EXPECT_EQ(ColumnMetrics{1.0}.minimumWidth(ColumnFit::single, 1), 64 + 360 + 1);
}

TEST(ColumnMetrics, FittedFrameGrowsKeepingItsTopAndStaysOnScreen) {
    const QRect screen(0, 0, 700, 600);
    EXPECT_EQ(ColumnMetrics::fittedFrame(QRect(100, 50, 1280, 820), screen, 425, 560), QRect(0, 0, 700, 600));
    EXPECT_EQ(ColumnMetrics::fittedFrame(QRect(10, 20, 300, 300), std::nullopt, 425, 560), QRect(10, 20, 425, 560));
    EXPECT_EQ(ColumnMetrics::fittedFrame(QRect(600, 10, 300, 300), screen, 425, 560), QRect(275, 10, 425, 560));
}

}  // namespace
}  // namespace fm::ui

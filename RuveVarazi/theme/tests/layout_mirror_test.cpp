#include "theme/LayoutMirror.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QWidget>

#include <cmath>

namespace fm::ui {
namespace {

TEST(LayoutMirror, MirrorsRectanglesRightToLeftOnly) {
    const LayoutMirror rtl{300, true}, ltr{300, false};
    EXPECT_EQ(rtl.mirrored(QRectF(10, 5, 20, 20)), QRectF(270, 5, 20, 20));
    EXPECT_EQ(ltr.mirrored(QRectF(10, 5, 20, 20)), QRectF(10, 5, 20, 20));
    EXPECT_EQ(rtl.mirrored(QRectF(0, 0, 300, 10)), QRectF(0, 0, 300, 10));
    EXPECT_EQ(rtl.mirrored(QRect(10, 5, 20, 20)), QRect(270, 5, 20, 20));
    EXPECT_EQ(&rtl.textOption(), &LayoutMirror::rightAlignedStyle());
    EXPECT_EQ(&ltr.textOption(), &LayoutMirror::leftAlignedStyle());
    EXPECT_FALSE((LayoutMirror{std::nan(""), false} == LayoutMirror{std::nan(""), false}));
    EXPECT_TRUE((LayoutMirror{3, true} == LayoutMirror{3, true}));
}

TEST(LayoutMirror, FromAWidgetAndElidedText) {
    QWidget w;
    w.resize(300, 40);
    w.setLayoutDirection(Qt::RightToLeft);
    const auto m = LayoutMirror::of(w);
    EXPECT_EQ(m.width, 300);
    EXPECT_TRUE(m.rightToLeft);
    EXPECT_EQ(LayoutMirror::leftAlignedStyle().wrapMode(), QTextOption::NoWrap);
    EXPECT_TRUE(LayoutMirror::rightAlignedStyle().alignment() & Qt::AlignRight);
    const QFontMetrics fm(w.font());
    const QString elided = fm.elidedText(QString(500, 'x'), Qt::ElideRight, 100);
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace fm::ui

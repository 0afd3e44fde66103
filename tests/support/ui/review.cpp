#include "support/ui/review.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <cstdlib>

namespace fm::testing {

QString reviewDirectory() {
    const char* dir = std::getenv("FM_REVIEW_DIR");
    return dir && *dir ? QString::fromLocal8Bit(dir) : QDir::currentPath() + "/review";
}

void save_review(QWidget* widget, const QString& name) {
    ASSERT_NE(widget, nullptr);
    if (!widget->isVisible()) widget->show();
    QApplication::processEvents();
    (void)QTest::qWaitForWindowExposed(widget, 2000);
    QApplication::processEvents();
    const QPixmap pixmap = widget->grab();
    const QString dir = reviewDirectory();
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    ASSERT_TRUE(pixmap.save(path, "PNG")) << path.toStdString();
    const QImage written(path);
    ASSERT_FALSE(written.isNull()) << path.toStdString();
    const QSize expected = widget->size() * widget->devicePixelRatioF();
    EXPECT_EQ(written.size(), expected) << path.toStdString();
}

}  // namespace fm::testing

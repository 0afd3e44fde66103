// Proves the Xvfb path: a real xcb window, rendered with the installed fonts
// and icon theme, saved for review.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/Localized.h"
#include "support/ui/review.h"

namespace fm::ui {
namespace {

TEST(SmokeReview, WindowOnXvfb) {
    QWidget window;
    window.setWindowTitle(localized("app.name"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(localized("app.name"));
    QFont f = title->font();
    f.setPointSizeF(20);
    title->setFont(f);
    auto* icon = new QLabel;
    QIcon::setFallbackThemeName("Adwaita");
    icon->setPixmap(QIcon::fromTheme("mail-unread").pixmap(48, 48));
    auto* platform = new QLabel("platform: " + QGuiApplication::platformName());
    layout->addWidget(title);
    layout->addWidget(icon);
    layout->addWidget(platform);
    window.resize(360, 200);
    fm::testing::save_review(&window, "smoke");
}

}  // namespace
}  // namespace fm::ui

#include "kit/Banner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "kit/Pill.h"
#include "platform/Localized.h"
#include "support/ui/qt_printers.h"
#include "theme/TextScaling.h"

namespace fm::ui {
namespace {

class BannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.resize(500, 300);
        auto* layout = new QVBoxLayout(&window_);
        banner_ = new Banner;
        other_ = new QLineEdit;
        layout->addWidget(other_);
        layout->addWidget(banner_);
        layout->addStretch();
        banner_->setAnnouncer([this](const QString& t) { announced_.push_back(t); });
        banner_->setMovesFocus([this] { return screenReader_; });
        window_.show();
    }
    QWidget window_;
    Banner* banner_ = nullptr;
    QLineEdit* other_ = nullptr;
    std::vector<QString> announced_;
    bool screenReader_ = true;
};

TEST_F(BannerTest, AnnouncesEachChangedFailureOnceAndMovesFocus) {
    const auto a = ContentState::error("Couldn’t load", QString("timeout"));
    const auto b = ContentState::error("Couldn’t load", QString("refused"));
    banner_->show(a);
    EXPECT_EQ(window_.focusWidget(), banner_->retryButton());
    other_->setFocus();
    banner_->show(a);  // unchanged: no announcement, no focus move
    EXPECT_EQ(window_.focusWidget(), other_);
    screenReader_ = false;
    banner_->show(ContentState::error("Other"));
    EXPECT_EQ(window_.focusWidget(), other_);  // no screen reader: focus stays
    screenReader_ = true;
    banner_->show(a);
    banner_->show(b);
    banner_->show(a);
    EXPECT_EQ(announced_, (std::vector<QString>{"Couldn’t load, timeout", "Other", "Couldn’t load, timeout",
                                                "Couldn’t load, refused", "Couldn’t load, timeout"}));
    banner_->show(ContentState::offline());
    EXPECT_EQ(banner_->titleLabel()->text(), localized("content.offline"));
    EXPECT_FALSE(banner_->retryButton()->isVisible());
    banner_->show(a);  // announced again after offline
    EXPECT_EQ(announced_.size(), 6u);
    banner_->show(ContentState::loading());
    EXPECT_FALSE(banner_->isVisible());
    EXPECT_EQ(banner_->accessibleName(), "");
    banner_->show(a);
    EXPECT_EQ(announced_.size(), 7u);
}

TEST_F(BannerTest, WithoutRetryOrReason) {
    banner_->setOffersRetry(false);
    banner_->show(ContentState::error("Failed"));
    EXPECT_FALSE(banner_->retryButton()->isVisible());
    EXPECT_NE(window_.focusWidget(), banner_->retryButton());
    EXPECT_FALSE(banner_->reasonLabel()->isVisible());
    EXPECT_EQ(banner_->accessibleName(), "Failed");
}

TEST_F(BannerTest, InsetsFollowTheTextScale) {
    TextScaling::applyText(1.25, UIFontChoice::system);
    banner_->show(ContentState::error("Failed", QString("reason")));
    banner_->resize(500, banner_->heightForWidth(500));
    QCoreApplication::processEvents();
    EXPECT_EQ(banner_->iconView()->x(), 20);
    EXPECT_EQ(banner_->iconView()->y(), 20);
    EXPECT_EQ(banner_->titleLabel()->x() - banner_->iconView()->geometry().right() - 1, 10);
    banner_->show(ContentState::offline());
    banner_->resize(500, banner_->heightForWidth(500));
    EXPECT_EQ(banner_->iconView()->y(), 10);
    TextScaling::applyText(1.0, UIFontChoice::system);
}

TEST_F(BannerTest, LongAndEmptyTextsStayInside) {
    for (const QString& title : {QString(10000, 'w'), QString("word ").repeated(2000), QString()}) {
        banner_->show(ContentState::error(title, QString("x").repeated(10000)));
        const int h = banner_->heightForWidth(400);
        banner_->resize(400, h);
        QCoreApplication::processEvents();
        for (QWidget* w : {static_cast<QWidget*>(banner_->titleLabel()), static_cast<QWidget*>(banner_->reasonLabel())}) {
            EXPECT_LE(w->geometry().right(), banner_->width()) << title.left(10).toStdString();
            EXPECT_LE(w->geometry().bottom(), h);
        }
        EXPECT_GT(h, 0);
    }
}

}  // namespace
}  // namespace fm::ui

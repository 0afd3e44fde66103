// The fetch button over a fetch controller that keeps the app's contract
// (one fetch at a time, "MailFetch.stateChanged" on every change) with a
// counting seam where the core's fetch would run.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "Shared/FetchButton.h"
#include "kit/Spinner.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "theme/TextScaling.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

class CountingMailFetch final : public QObject, public MailFetchSource {
  public:
    int fetchesStarted = 0;
    bool isFetching() const override { return fetching_; }
    void fetchAll() override {
        if (fetching_) return;
        fetching_ = true;
        ++fetchesStarted;  // where the core would be asked
        NotificationCenter::shared().post(kStateChanged, {}, this);
    }
    void finish() {
        fetching_ = false;
        NotificationCenter::shared().post(kStateChanged, {}, this);
    }

  private:
    bool fetching_ = false;
};

class FetchButtonTest : public ::testing::Test {
  protected:
    void SetUp() override { MailFetchSource::setShared(&fetch); }
    void TearDown() override { MailFetchSource::setShared(nullptr); }
    CountingMailFetch fetch;
};

TEST_F(FetchButtonTest, TwoClicksDuringOneFetchStartOneFetch) {
    QWidget window;
    auto* button = new FetchButton(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button->button(), Qt::LeftButton);
    QTest::mouseClick(button->button(), Qt::LeftButton);
    EXPECT_EQ(fetch.fetchesStarted, 1);
    EXPECT_FALSE(button->button()->isEnabled());
    EXPECT_TRUE(button->buttonPaintsNothing());
    EXPECT_FALSE(button->button()->isHidden());  // keeps its place
    EXPECT_TRUE(button->spinner()->animating());
    EXPECT_EQ(button->button()->accessibleName(), localized("list.fetching"));
    fetch.finish();
    EXPECT_TRUE(button->button()->isEnabled());
    EXPECT_FALSE(button->buttonPaintsNothing());
    EXPECT_FALSE(button->spinner()->animating());
    EXPECT_TRUE(button->spinner()->isHidden());
    EXPECT_EQ(button->button()->accessibleName(), localized("list.fetch"));
    EXPECT_EQ(button->button()->toolTip(), localized("list.fetch.tooltip"));
}

TEST_F(FetchButtonTest, AFetchFromTheMenuTurnsTheButtonIntoTheSpinner) {
    FetchButton button;
    fetch.fetchAll();  // the menu command
    EXPECT_TRUE(button.spinner()->animating());
    EXPECT_EQ(button.button()->accessibleName(), localized("list.fetching"));
    // Created while a fetch runs: starts as the spinner.
    FetchButton later;
    EXPECT_TRUE(later.spinner()->animating());
    EXPECT_FALSE(later.button()->isEnabled());
    fetch.finish();
    EXPECT_FALSE(later.spinner()->animating());
}

TEST_F(FetchButtonTest, NotificationAfterTheViewIsGoneDoesNothing) {
    QPointer<FetchButton> button = new FetchButton;
    delete button.data();
    fetch.fetchAll();
    fetch.finish();
    EXPECT_TRUE(button.isNull());
}

TEST_F(FetchButtonTest, SizeFollowsTheTextScale) {
    FetchButton button;
    EXPECT_EQ(button.size(), QSize(28, 28));
    TextScaling::applyText(1.25, UIFontChoice::system);
    EXPECT_EQ(button.size(), QSize(35, 35));
    EXPECT_EQ(button.button()->size(), QSize(35, 35));
    TextScaling::applyText(1.0, UIFontChoice::system);
    EXPECT_EQ(button.size(), QSize(28, 28));
}

}  // namespace
}  // namespace fm::ui

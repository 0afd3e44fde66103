// The content-state view offscreen, its loading delay on a manual clock.
#include <gtest/gtest.h>

#include <QLabel>

#include "Shared/ContentStateView.h"
#include "Shared/EmptyStateView.h"
#include "kit/Banner.h"
#include "kit/Spinner.h"
#include "platform/Localized.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

class ContentStateViewTest : public ::testing::Test {
  protected:
    ManualClock clock;
    QWidget parent;
    ContentStateView* view = nullptr;
    void SetUp() override {
        parent.resize(600, 400);
        view = new ContentStateView(nullptr, clock, &parent);
        view->banner()->setAnnouncer([this](const QString& text) { announced << text; });
        parent.show();
    }
    bool loadingShown() const {
        return !view->loadingRow()->isHidden() && view->spinner()->animating();
    }
    QStringList announced;
};

TEST_F(ContentStateViewTest, StartsClearedWithTheListContent) {
    EXPECT_TRUE(view->isHidden());
    EXPECT_FALSE(view->state().has_value());
    EXPECT_EQ(view->emptyView()->content(), EmptyStateContent::listEmpty());
    EXPECT_TRUE(view->emptyView()->isHidden());
    EXPECT_TRUE(view->banner()->isHidden());
}

TEST_F(ContentStateViewTest, LoadingThenEmptyWithinTheDelayNeverShowsTheRow) {
    view->apply(ContentState::loading());
    EXPECT_TRUE(view->isHidden());
    clock.advance(100ms);
    view->apply(ContentState::empty(EmptyStateContent::outboxEmpty()));
    clock.advance(200ms);
    EXPECT_FALSE(loadingShown());
    EXPECT_FALSE(view->isHidden());
    EXPECT_FALSE(view->emptyView()->isHidden());
    EXPECT_EQ(view->emptyView()->content(), EmptyStateContent::outboxEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ContentStateViewTest, LoadingTwiceKeepsTheFirstTimer) {
    view->apply(ContentState::loading());
    clock.advance(100ms);
    view->apply(ContentState::loading());
    clock.advance(49ms);
    EXPECT_FALSE(loadingShown());
    clock.advance(1ms);
    EXPECT_TRUE(loadingShown());
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->loadingLabel()->text(), localized("reader.loading"));
    EXPECT_EQ(view->loadingRow()->accessibleName(), localized("reader.loading"));
    view->apply(ContentState::loading());  // nothing changes while shown either
    EXPECT_TRUE(loadingShown());
}

TEST_F(ContentStateViewTest, NoneAfterErrorClearsTheBannerAndItsAnnouncement) {
    view->apply(ContentState::error("Could not load", QString("Server said no")));
    EXPECT_FALSE(view->isHidden());
    EXPECT_FALSE(view->banner()->isHidden());
    EXPECT_EQ(announced, QStringList{"Could not load, Server said no"});
    view->apply(std::nullopt);
    EXPECT_TRUE(view->isHidden());
    EXPECT_TRUE(view->banner()->isHidden());
    EXPECT_FALSE(view->banner()->state().has_value());
    EXPECT_TRUE(view->banner()->accessibleName().isEmpty());
    // Forgotten: the same error is announced again.
    view->apply(ContentState::error("Could not load", QString("Server said no")));
    EXPECT_EQ(announced.size(), 2);
}

TEST_F(ContentStateViewTest, OfflineShowsTheBanner) {
    view->apply(ContentState::offline());
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->banner()->titleLabel()->text(), localized("content.offline"));
    EXPECT_TRUE(view->banner()->reasonLabel()->text().isEmpty());
    EXPECT_TRUE(view->emptyView()->isHidden());
}

TEST_F(ContentStateViewTest, Descriptions) {
    EXPECT_EQ(ContentState::error("Failed").accessibilityDescription(), "Failed");
    EXPECT_EQ(ContentState::error("Failed", QString()).accessibilityDescription(), "Failed");
    EXPECT_EQ(ContentState::error("Failed", QString("Timed out")).accessibilityDescription(),
              "Failed, Timed out");
    EXPECT_EQ(ContentState::loading().accessibilityDescription(), localized("reader.loading"));
    EXPECT_EQ(ContentState::offline().accessibilityDescription(), localized("content.offline"));
    EXPECT_EQ(
        ContentState::empty(EmptyStateContent::noMessageSelected()).accessibilityDescription(),
        EmptyStateContent::noMessageSelected().accessibilityDescription());
}

TEST_F(ContentStateViewTest, DestroyedWithARevealPending) {
    view->apply(ContentState::loading());
    EXPECT_EQ(clock.pendingTimers(), 1u);
    delete view;
    view = nullptr;
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1s);  // nothing touches the dead view
}

TEST_F(ContentStateViewTest, TenThousandAlternatingAppliesLeaveAtMostOneTimer) {
    const ContentState states[] = {
        ContentState::loading(), ContentState::empty(EmptyStateContent::listEmpty()),
        ContentState::error("E"), ContentState::loading(), ContentState::offline()};
    for (int i = 0; i < 10'000; ++i) {
        view->apply(states[i % 5]);
        ASSERT_LE(clock.pendingTimers(), 1u);
    }
    view->apply(ContentState::loading());
    clock.advance(150ms);
    EXPECT_TRUE(loadingShown());
}

}  // namespace
}  // namespace fm::ui

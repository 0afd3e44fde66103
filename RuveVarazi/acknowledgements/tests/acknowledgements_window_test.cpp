// The acknowledgements window offscreen: one window at a time, loading on a
// worker thread, states, search, selection and text-size changes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "acknowledgements/AcknowledgementsWindow.h"
#include "kit/Pill.h"
#include "platform/Localized.h"
#include "platform/Workspace.h"
#include "support/ui/ui_wait.h"
#include "theme/TextScaling.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

using fm::testing::spin_for;
using fm::testing::spin_until;

using Controller = AcknowledgementsWindowController;

QByteArray sample() {
    QByteArray packages = "[";
    const auto add = [&](const char* name, const char* license,
                         const char* url = "https://example.org/src") {
        if (packages.size() > 1) packages += ',';
        packages += QByteArray(R"({"name":")") + name + R"(","version":"1.)" +
                    QByteArray::number(packages.size()) + R"(","declared":"","license":")" +
                    license + R"(","url":")" + url + R"(","texts":[0,1]})";
    };
    add("alpha", "BSD");
    add("beta", "BSD", "http://example.org");
    for (int i = 0; i < 40; ++i) add(QByteArray("mit-" + QByteArray::number(i)).constData(), "MIT");
    packages += "]";
    QByteArray longText;
    for (int i = 0; i < 400; ++i)
        longText += "Line " + QByteArray::number(i) + " of a long licence text\\n";
    return R"({"licenses":{"MIT":"MIT License","BSD":"BSD Licence"},"packages":)" + packages +
           R"(,"texts":[")" + longText + R"(","Second text"]})";
}

class AcknowledgementsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Controller::setLoaderForTesting([this] {
            ++loads;
            return Acknowledgements(sample());
        });
    }
    void TearDown() override {
        if (auto* c = Controller::current()) c->window()->close();
        spin_for(20);
        Controller::setLoaderForTesting({});
        Workspace::setOpener({});
    }
    static Controller* openAndLoad() {
        Controller::show();
        auto* c = Controller::current();
        EXPECT_TRUE(spin_until([c] { return c->data().has_value(); }));
        return c;
    }
    static QModelIndex rowOf(Controller* c, int row) {
        return c->tableView()->model()->index(row, 0);
    }

    std::atomic<int> loads{0};
};

TEST_F(AcknowledgementsWindowTest, ShowTwiceBringsTheSameWindowWithoutReloading) {
    Controller* c = openAndLoad();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->window()->size(), QSize(900, 620));
    EXPECT_EQ(c->window()->minimumSize(), QSize(620, 400));
    c->searchField()->setText("mit-1");
    const QPoint where = c->window()->pos();
    Controller::show();
    EXPECT_EQ(Controller::current(), c);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(c->searchField()->text(), "mit-1");
    EXPECT_EQ(c->window()->pos(), where);

    // Closing clears `current`; the next show builds a new window, loads
    // again and starts with an empty search.
    QPointer<QWidget> old = c->window();
    c->window()->close();
    EXPECT_EQ(Controller::current(), nullptr);
    spin_until([&] { return old.isNull(); });
    EXPECT_TRUE(old.isNull());
    Controller* again = openAndLoad();
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(loads.load(), 2);
    EXPECT_TRUE(again->searchField()->text().isEmpty());
}

TEST_F(AcknowledgementsWindowTest, LoadingSelectsTheFirstPackageOfTheLargestGroup) {
    Controller::show();
    Controller* c = Controller::current();
    EXPECT_EQ(c->placeholder()->text(), localized("acknowledgements.loading"));
    EXPECT_FALSE(c->splitView()->isVisibleTo(c->window()));
    ASSERT_TRUE(spin_until([c] { return c->data().has_value(); }));
    EXPECT_TRUE(c->placeholder()->isHidden());
    ASSERT_TRUE(c->selected().has_value());
    EXPECT_EQ(c->selected()->name, "mit-0");
    EXPECT_EQ(c->rows().size(), 2u + 42u);
    EXPECT_TRUE(c->tableView()->selectionModel()->isSelected(rowOf(c, 1)));
    EXPECT_TRUE(c->textView()->toPlainText().startsWith("Line 0 of a long licence text"));
    EXPECT_TRUE(c->textView()->toPlainText().contains("\n\n\nSecond text"));
    EXPECT_TRUE(c->detailLabel()->text().contains("MIT License"));
    EXPECT_EQ(c->detailLabel()->toolTip(), c->detailLabel()->text());
    EXPECT_FALSE(c->sourceButton()->isHidden());
}

TEST_F(AcknowledgementsWindowTest, SearchWithoutMatchesHidesBothPanesAndClearingSelectsFirst) {
    Controller* c = openAndLoad();
    c->searchField()->setText("beta");
    ASSERT_TRUE(c->selected().has_value());
    EXPECT_EQ(c->selected()->name, "beta");
    EXPECT_TRUE(c->sourceButton()->isHidden());  // http: no source button
    c->searchField()->setText("zzz-no-match");
    EXPECT_EQ(c->placeholder()->text(), localized("acknowledgements.no_matches"));
    EXPECT_FALSE(c->placeholder()->isHidden());
    EXPECT_TRUE(c->splitView()->isHidden());
    EXPECT_FALSE(c->selected().has_value());
    c->searchField()->clear();
    EXPECT_TRUE(c->placeholder()->isHidden());
    EXPECT_FALSE(c->splitView()->isHidden());
    ASSERT_TRUE(c->selected().has_value());
    EXPECT_EQ(c->selected()->name, "mit-0");
}

TEST_F(AcknowledgementsWindowTest, KeepsTheSelectionWhileItStaysInTheList) {
    Controller* c = openAndLoad();
    c->tableView()->setCurrentIndex(rowOf(c, 13));
    ASSERT_EQ(c->selected()->name, "mit-12");  // numeric order: mit-0 … mit-39
    c->searchField()->setText("mit-1");
    EXPECT_EQ(c->selected()->name, "mit-12");
}

TEST_F(AcknowledgementsWindowTest, GroupHeadersCannotBeSelectedByClickOrArrowKeys) {
    Controller* c = openAndLoad();
    c->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    const auto before = c->selected();
    // Row 0 is the MIT group's header.
    QTest::mouseClick(c->tableView()->viewport(), Qt::LeftButton, {},
                      c->tableView()->visualRect(rowOf(c, 0)).center());
    EXPECT_EQ(c->selected(), before);
    EXPECT_TRUE(c->tableView()->selectionModel()->isSelected(rowOf(c, 1)));
    // The last MIT package, then Down: the BSD header is skipped.
    c->tableView()->setFocus();
    c->tableView()->setCurrentIndex(rowOf(c, 40));
    QTest::keyClick(c->tableView(), Qt::Key_Down);
    ASSERT_TRUE(c->selected().has_value());
    EXPECT_EQ(c->selected()->name, "alpha");
    QTest::keyClick(c->tableView(), Qt::Key_Up);
    EXPECT_EQ(c->selected()->name, "mit-39");
}

TEST_F(AcknowledgementsWindowTest, TextSizeChangeKeepsSelectionAndScrollPosition) {
    Controller* c = openAndLoad();
    c->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->tableView()->setCurrentIndex(rowOf(c, 30));
    const auto chosen = c->selected();
    QScrollBar* bar = c->textView()->verticalScrollBar();
    bar->setValue(120);
    const int firstBlock = c->textView()->cursorForPosition(QPoint(1, 1)).blockNumber();
    const double size = c->textView()->font().pointSizeF();
    TextScaling::applyText(1.4, ThemeText::uiFontChoice());
    EXPECT_GT(c->textView()->font().pointSizeF(), size);
    EXPECT_EQ(c->selected(), chosen);
    EXPECT_EQ(bar->value(), 120);
    EXPECT_EQ(c->textView()->cursorForPosition(QPoint(1, 1)).blockNumber(), firstBlock);
    TextScaling::applyText(1.0, ThemeText::uiFontChoice());
}

TEST_F(AcknowledgementsWindowTest, FailedLoadShowsUnavailable) {
    Controller::setLoaderForTesting(
        []() -> Acknowledgements { throw Acknowledgements::LoadError::resourceMissing(); });
    Controller::show();
    Controller* c = Controller::current();
    ASSERT_TRUE(spin_until(
        [c] { return c->placeholder()->text() == localized("acknowledgements.unavailable"); }));
    EXPECT_TRUE(c->splitView()->isHidden());
    c->searchField()->setText("mit");  // no data: nothing changes
    EXPECT_EQ(c->placeholder()->text(), localized("acknowledgements.unavailable"));
}

TEST_F(AcknowledgementsWindowTest, LateResultAfterCloseIsDropped) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> finished{false};
    Controller::setLoaderForTesting([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        finished = true;
        return Acknowledgements(sample());
    });
    Controller::show();
    QPointer<Controller> c = Controller::current();
    c->window()->close();
    EXPECT_EQ(Controller::current(), nullptr);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(spin_until([&] { return finished.load(); }));
    spin_for(50);
    EXPECT_TRUE(c.isNull());
    EXPECT_EQ(Controller::current(), nullptr);
}

TEST_F(AcknowledgementsWindowTest, SourceOpensOnlyHttps) {
    QList<QUrl> opened;
    Workspace::setOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    Controller* c = openAndLoad();
    c->openSource();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl("https://example.org/src"));
    EXPECT_EQ(c->sourceButton()->toolTip(), "https://example.org/src");
    c->searchField()->setText("beta");
    c->openSource();
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(AcknowledgementsWindowTest, FindBarSearchesIncrementally) {
    Controller* c = openAndLoad();
    c->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    QTest::keyClick(c->window(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_FALSE(c->findBar()->isHidden());
    QTest::keyClicks(c->findField(), "Line 37");
    EXPECT_EQ(c->textView()->textCursor().selectedText(), "Line 37");
    QTest::keyClick(c->findField(), Qt::Key_Escape);
    EXPECT_TRUE(c->findBar()->isHidden());
}

}  // namespace
}  // namespace fm::ui

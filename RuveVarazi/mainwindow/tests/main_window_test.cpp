// The main window offscreen on two configured screens, 1440 × 900 and
// 700 × 600 side by side.
#include "mainwindow/MainWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSplitterHandle>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include "kit/Accessibility.h"
#include "kit/OpaqueDividerSplitView.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MainSplitViewController.h"
#include "platform/UserDefaults.h"
#include "support/ui/qt_printers.h"
#include "theme/TextScaling.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name) return s;
    }
    return nullptr;
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(screenNamed("wide")) << "the offscreen screen configuration was not applied";
        Accessibility::setBackend([this](const QString& t, int p, QWidget*) { announced_.emplace_back(t, p); });
        TextScaling::applyText(1.0, UIFontChoice::system);
    }
    void TearDown() override {
        Accessibility::setBackend({});
        TextScaling::applyText(1.0, UIFontChoice::system);
    }
    std::unique_ptr<MainWindow> open() {
        auto w = std::make_unique<MainWindow>(QString("MainWindow"), QString("MainSplit"), *defaults_, clock_);
        return w;
    }
    void showOn(MainWindow& w, const QString& screen) {
        w.winId();
        w.windowHandle()->setScreen(screenNamed(screen));
        w.move(screenNamed(screen)->geometry().topLeft() + QPoint(10, 10));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        clock_.advance(1ms);
        QCoreApplication::processEvents();
    }
    // Drags the sidebar divider so that the sidebar would be `width` wide.
    void dragSidebarTo(MainWindow& w, int width) {
        QSplitterHandle* handle = w.split()->split()->handle(1);
        const QPoint start(handle->width() / 2, handle->height() / 2);
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // The pointer where the divider would put the sidebar at `width`.
        const QPoint global = w.split()->split()->mapToGlobal(QPoint(width + start.x(), start.y()));
        const QPoint local = handle->mapFromGlobal(global);
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, local);
        QCoreApplication::processEvents();
    }

    ManualClock clock_;
    std::unique_ptr<UserDefaults> defaults_ = UserDefaults::memoryOnly();
    std::vector<std::pair<QString, int>> announced_;
};

TEST_F(MainWindowTest, MinimumSizeFollowsTheTextScale) {
    EXPECT_EQ(MainWindow::minimumSizeForTextScale(), QSize(900, 560));
    TextScaling::applyText(1.4, UIFontChoice::system);
    EXPECT_EQ(MainWindow::minimumSizeForTextScale(), QSize(1080, 616));
}

TEST_F(MainWindowTest, FirstLaunchIsCentredAndASecondWindowRestoresFrameDividersAndRail) {
    {
        auto w = open();
        EXPECT_EQ(w->size(), QSize(1280, 820));
        showOn(*w, "wide");
        EXPECT_EQ(w->split()->columnFit(), ColumnFit::full);
        EXPECT_FALSE(w->split()->isSidebarRail());
        w->resize(1300, 800);
        w->move(40, 30);
        w->split()->setSidebarRail(true);
        EXPECT_TRUE(w->split()->isSidebarRail());
        EXPECT_EQ(w->split()->sidebarWidth(), 64);
        EXPECT_EQ(defaults_->boolValue("MainSplit Rail"), true);
        w->saveFrame();
    }
    auto again = open();
    showOn(*again, "wide");
    EXPECT_EQ(again->size(), QSize(1300, 800));
    EXPECT_TRUE(again->split()->isSidebarRail());
    EXPECT_TRUE(again->split()->prefersRail());
    EXPECT_EQ(again->split()->sidebarWidth(), 64);
}

TEST_F(MainWindowTest, GarbageFramesAndColumnStatesFallBack) {
    OpaqueDividerSplitView other;
    other.addWidget(new QWidget);
    other.addWidget(new QWidget);
    const QByteArray twoColumns = other.saveState();
    for (const QByteArray& bytes : {QByteArray("garbage"), QByteArray(), twoColumns, twoColumns.left(7),
                                    QByteArray(300, '\xff')}) {
        defaults_->set("MainWindow", bytes);
        defaults_->set("MainSplit", bytes);
        auto w = open();
        EXPECT_EQ(w->size(), QSize(1280, 820));
        showOn(*w, "wide");
        EXPECT_GE(w->split()->sidebarWidth(), 200);
        EXPECT_GE(w->split()->list()->width(), 320);
        EXPECT_GE(w->split()->reader()->width(), 360);
    }
}

TEST_F(MainWindowTest, TheRailPreferenceIsWrittenOnlyOnRealChangesAfterTheFirstAppearance) {
    auto w = open();
    w->split()->setSidebarRail(true);  // before the first appearance
    EXPECT_FALSE(defaults_->contains("MainSplit Rail"));
    showOn(*w, "wide");
    defaults_->remove("MainSplit Rail");
    w->split()->setSidebarRail(false);  // already full: no change, no write
    EXPECT_FALSE(defaults_->contains("MainSplit Rail"));
    w->split()->setSidebarRail(true);
    EXPECT_EQ(defaults_->boolValue("MainSplit Rail"), true);
    MainWindow unnamed(std::nullopt, std::nullopt, *defaults_, clock_);
    defaults_->remove("MainSplit Rail");
    showOn(unnamed, "wide");
    unnamed.split()->setSidebarRail(true);
    EXPECT_FALSE(defaults_->contains("MainSplit Rail"));
}

TEST_F(MainWindowTest, DraggingTheSidebarDividerSnaps) {
    auto w = open();
    showOn(*w, "wide");
    struct Case {
        int to, rest;
    };
    const Case cases[] = {{131, 64}, {132, 200}, {199, 200}, {200, 200}, {300, 300}, {450, 400}, {10, 64}, {250, 250}};
    for (const auto& c : cases) {
        dragSidebarTo(*w, c.to);
        EXPECT_EQ(w->split()->sidebarWidth(), c.rest) << "dragged to " << c.to;
        EXPECT_EQ(w->split()->isSidebarRail(), c.rest == 64);
    }
}

TEST_F(MainWindowTest, StartupWaitOnTheClock) {
    auto w = open();
    showOn(*w, "wide");
    auto* split = w->split();
    // Ready within 0.4 s: no indicator ever.
    split->beginStartupWait(400ms, StartupProgress::Phase::loading);
    clock_.advance(399ms);
    split->endStartupWait();
    clock_.advance(1s);
    EXPECT_EQ(split->startupIndicator(), nullptr);
    EXPECT_TRUE(announced_.empty());
    // A phase change before it appears announces nothing; it shows the latest phase.
    split->beginStartupWait(400ms, StartupProgress::Phase::loading);
    split->setStartupPhase(StartupProgress::Phase::migrating);
    EXPECT_TRUE(announced_.empty());
    clock_.advance(400ms);
    ASSERT_NE(split->startupIndicator(), nullptr);
    EXPECT_EQ(split->startupIndicator()->phase(), StartupProgress::Phase::migrating);
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_EQ(announced_[0].second, 50);
    split->setStartupPhase(StartupProgress::Phase::migrating);  // unchanged: ignored
    EXPECT_EQ(announced_.size(), 1u);
    split->setStartupPhase(StartupProgress::Phase::loading);
    EXPECT_EQ(announced_.size(), 2u);
    split->endStartupWait();
    EXPECT_EQ(split->startupIndicator(), nullptr);
}

TEST_F(MainWindowTest, NarrowScreenGivesASinglePaneAndTheWideScreenGivesItAllBack) {
    auto w = open();
    showOn(*w, "wide");
    auto* split = w->split();
    split->moveSidebarDivider(260);
    QCoreApplication::processEvents();
    const int sidebarBefore = split->sidebarWidth();
    const int listBefore = split->list()->width();
    split->reader()->focusBody();
    w->windowHandle()->setScreen(screenNamed("small"));
    w->move(screenNamed("small")->geometry().topLeft());
    clock_.advance(1ms);
    QCoreApplication::processEvents();
    split->fitColumnsToScreen();
    EXPECT_EQ(split->columnFit(), ColumnFit::single);
    EXPECT_TRUE(split->railForced());
    EXPECT_TRUE(split->isSidebarRail());
    EXPECT_FALSE(split->prefersRail());
    EXPECT_LE(w->width(), 700);
    // The pane kept is the one with the focus (the reader, if focus reached it offscreen).
    ASSERT_TRUE(split->singlePane().has_value());
    EXPECT_TRUE(split->reader()->showsBackButton() == (split->singlePane() == SinglePane::reader));
    EXPECT_FALSE(split->readerSeparator()->isVisible());
    split->showSinglePane(SinglePane::list);
    EXPECT_EQ(split->singlePane(), SinglePane::list);
    EXPECT_FALSE(split->reader()->showsBackButton());
    const auto chain = split->keyViewChain();
    EXPECT_EQ(chain.size(), split->sidebar()->keyViews().size() + split->list()->keyViews().size());

    w->windowHandle()->setScreen(screenNamed("wide"));
    w->move(40, 40);
    w->resize(1300, 820);
    split->fitColumnsToScreen();
    EXPECT_EQ(split->columnFit(), ColumnFit::full);
    EXPECT_FALSE(split->singlePane());
    EXPECT_FALSE(split->railForced());
    EXPECT_FALSE(split->isSidebarRail());
    EXPECT_EQ(split->sidebarWidth(), sidebarBefore);
    EXPECT_EQ(split->list()->width(), listBefore);
    EXPECT_TRUE(split->readerSeparator()->isVisible());
}

TEST_F(MainWindowTest, ScreenChangesWhileAButtonIsHeldRefitOnceAfterRelease) {
    auto w = open();
    showOn(*w, "wide");
    auto* split = w->split();
    Qt::MouseButtons held = Qt::LeftButton;
    MainSplitViewController::setMouseButtonsProvider([&] { return held; });
    // The window is dragged to the small screen and back and over again.
    for (const char* name : {"small", "wide", "small"}) {
        w->windowHandle()->setScreen(screenNamed(name));
        w->move(screenNamed(name)->geometry().topLeft());
        QCoreApplication::processEvents();
    }
    clock_.advance(2s);
    EXPECT_EQ(split->columnFit(), ColumnFit::full);  // nothing while the button is held
    held = Qt::NoButton;
    clock_.advance(200ms);
    EXPECT_EQ(split->columnFit(), ColumnFit::single);
    EXPECT_EQ(clock_.pendingTimers(), 0u);  // one fit, no more polling
    MainSplitViewController::setMouseButtonsProvider({});
}

TEST_F(MainWindowTest, ColumnMinimumsFollowTheTextSize) {
    auto w = open();
    showOn(*w, "wide");
    EXPECT_EQ(w->split()->list()->minimumWidth(), 320);
    EXPECT_EQ(w->split()->reader()->minimumWidth(), 360);
    TextScaling::applyText(1.4, UIFontChoice::system);
    EXPECT_EQ(w->split()->list()->minimumWidth(), 384);
    EXPECT_EQ(w->split()->reader()->minimumWidth(), 432);
}

}  // namespace
}  // namespace fm::ui

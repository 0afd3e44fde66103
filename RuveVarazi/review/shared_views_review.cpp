// The shared placeholder views and animations: every empty state side by
// side in light and dark, the content-state error banner and loading row,
// the fetch button in both states, and a folder flight at 0.3 s.
#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "Shared/ContentStateView.h"
#include "Shared/EmptyStateView.h"
#include "Shared/FetchButton.h"
#include "Shared/FolderFlight.h"
#include "Shared/Motion.h"
#include "kit/BackgroundView.h"
#include "kit/Banner.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/MainWindow.h"
#include "platform/NotificationCenter.h"
#include "support/ui/animation_driver.h"
#include "support/ui/review.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

void setVariant(ThemeVariant v) {
    Theme::setVariant(v);
    Theme::raiseColorGeneration();
}

void savePixmap(const QPixmap& pixmap, const QString& name) {
    QDir().mkpath(fm::testing::reviewDirectory());
    ASSERT_TRUE(pixmap.save(fm::testing::reviewDirectory() + "/" + name + ".png", "PNG"));
}

QPixmap emptyStatesRow() {
    BackgroundView row(ThemeToken::panel);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    const std::vector<EmptyStateContent> contents = {
        listEmptyContent(ViewKey::mailbox(1)),
        listEmptyContent(ViewKey::outbox()),
        listEmptyContent(ViewKey::invoices()),
        listEmptyContent(ViewKey::invoiceReview()),
        EmptyStateContent::filterEmpty(),
        EmptyStateContent::noMessageSelected(),
    };
    for (const auto& content : contents) {
        auto* cell = new BackgroundView(ThemeToken::panel);
        auto* v = new QVBoxLayout(cell);
        auto* view = new EmptyStateView(content);
        view->setFitWidth(220);
        v->addWidget(view);
        cell->setFixedSize(250, 360);
        layout->addWidget(cell);
    }
    auto* inboxCell = new BackgroundView(ThemeToken::panel);
    auto* v = new QVBoxLayout(inboxCell);
    auto* inbox = new EmptyInboxView;
    inbox->setFitWidth(220);
    v->addWidget(inbox);
    inboxCell->setFixedSize(250, 360);
    layout->addWidget(inboxCell);
    row.show();
    (void)QTest::qWaitForWindowExposed(&row, 2000);
    QCoreApplication::processEvents();
    return row.grab();
}

TEST(SharedViewsReview, EmptyStates) {
    setVariant(ThemeVariant::light);
    const QPixmap light = emptyStatesRow();
    setVariant(ThemeVariant::dark);
    const QPixmap dark = emptyStatesRow();
    setVariant(ThemeVariant::light);
    QPixmap both(light.width(), light.height() + dark.height());
    both.fill(Qt::black);
    QPainter p(&both);
    p.drawPixmap(0, 0, light);
    p.drawPixmap(0, light.height(), dark);
    p.end();
    savePixmap(both, "empty-states");
}

TEST(SharedViewsReview, ContentStates) {
    ManualClock clock;
    for (const auto variant : {ThemeVariant::light, ThemeVariant::dark}) {
        setVariant(variant);
        BackgroundView panel(ThemeToken::panel);
        panel.resize(620, 460);
        auto* layout = new QVBoxLayout(&panel);
        auto* error = new ContentStateView(nullptr, clock);
        error->banner()->setAnnouncer([](const QString&) {});
        error->apply(ContentState::error(
            "Couldn’t load this mailbox",
            QString("The server closed the connection while the list was being fetched. "
                    "It may be busy; trying again in a moment usually helps.")));
        auto* offline = new ContentStateView(nullptr, clock);
        offline->apply(ContentState::offline());
        auto* loading = new ContentStateView(nullptr, clock);
        loading->apply(ContentState::loading());
        clock.advance(std::chrono::milliseconds(150));
        layout->addWidget(error);
        layout->addWidget(offline);
        layout->addWidget(loading, 1);
        auto* fetchRow = new QHBoxLayout;
        auto* idle = new FetchButton;
        fetchRow->addStretch(1);
        fetchRow->addWidget(idle);
        fetchRow->addStretch(1);
        layout->addLayout(fetchRow);
        fm::testing::save_review(&panel, variant == ThemeVariant::light
                                             ? "content-state-error"
                                             : "content-state-error-dark");
    }
    setVariant(ThemeVariant::light);
}

TEST(SharedViewsReview, FolderFlightMidway) {
    fm::testing::ManualAnimationDriver driver;
    auto defaults = UserDefaults::memoryOnly();
    Motion::setDefaultsForTesting(defaults.get());
    Motion::setReduceMotionForTesting(false);
    ManualClock clock;
    MainWindow window(QString("MainWindow"), QString("MainSplit"), *defaults, clock);
    window.setMinimumSize(0, 0);
    window.resize(1440, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 3000));
    auto* list = dynamic_cast<StandInList*>(window.split()->list());
    auto* sidebar = dynamic_cast<StandInSidebar*>(window.split()->sidebar());
    QStringList rows;
    for (int i = 0; i < 60; ++i)
        rows << QString("Message %1 — Quarterly report and the minutes of the meeting").arg(i + 1);
    list->setRows(rows);
    // Rows about as tall as the message list's.
    list->table()->setStyleSheet(
        QStringLiteral("QListView { background: transparent; } QListView::item { height: 56px; "
                       "padding-left: 14px; border-bottom: 1px solid rgba(0,0,0,0.08); }"));
    sidebar->outline()->setStyleSheet(
        QStringLiteral("QListView { background: transparent; } QListView::item { height: 28px; "
                       "padding-left: 14px; }"));
    SidebarItemInfo inbox;
    inbox.kind = SidebarItemInfo::Kind::unifiedInbox;
    inbox.key = "unified";
    SidebarItemInfo archive;
    archive.kind = SidebarItemInfo::Kind::category;
    archive.key = "category/archive";
    archive.role = MailboxRole::archive;
    SidebarItemInfo trash;
    trash.kind = SidebarItemInfo::Kind::category;
    trash.key = "category/trash";
    trash.role = MailboxRole::trash;
    sidebar->setItems({inbox, archive, trash});
    QCoreApplication::processEvents();
    list->setMovingRows({7, 8, 9});
    const auto takeoff = FolderFlight::takeoff(
        *list, {FolderFlightDestination::ToRole{MailboxRole::archive, std::nullopt}});
    ASSERT_TRUE(takeoff.has_value());
    const auto landing =
        FolderFlight::destination(takeoff->destination, FolderFlight::candidates(*sidebar));
    ASSERT_TRUE(landing.has_value());
    ASSERT_NE(FolderFlight::fly(*takeoff, landing), nullptr);
    driver.advanceBy(300);
    fm::testing::save_review(&window, "folder-flight-midway");
    savePixmap(window.grab(QRect(0, 0, 700, 420)), "folder-flight-midway-detail");
    driver.advanceBy(200);
    savePixmap(window.grab(QRect(0, 0, 700, 420)), "folder-flight-glow-detail");
    driver.advanceBy(400);
    Motion::setReduceMotionForTesting(std::nullopt);
    Motion::setDefaultsForTesting(nullptr);
}

}  // namespace
}  // namespace fm::ui

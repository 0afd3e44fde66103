// The built menu bar, routing through real widgets and the offline banner's
// host, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStringListModel>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <map>
#include <set>

#include "kit/Banner.h"
#include "mainwindow/ActionRouting.h"
#include "mainwindow/ApplicationResponder.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MailFetch.h"
#include "mainwindow/MainMenu.h"
#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/OfflineBanner.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "support/ui/qt_printers.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

QStringList itemKeys(QMenu* menu) {
    QStringList keys;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) keys << "-";
        else keys << a->objectName();
    }
    return keys;
}

TEST(MainMenu, NineMenusInOrderWithTheirItems) {
    ActionRouter router;
    std::unique_ptr<QMenuBar> bar(buildMainMenu(router));
    QStringList ids;
    for (QAction* a : bar->actions()) ids << a->objectName();
    EXPECT_EQ(ids, QStringList({"menu.app", "menu.file", "menu.edit", "menu.view", "menu.mailbox", "menu.message",
                                "menu.format", "menu.window", "menu.help"}));
    EXPECT_EQ(findMenu(bar.get(), "menu.app")->title(), "Feldmirran");
    EXPECT_EQ(itemKeys(findMenu(bar.get(), "menu.app")),
              QStringList({"menu.about %@", "menu.acknowledgements", "-", "menu.settings", "-", "menu.lock %@", "-",
                           "menu.quit %@"}));
    EXPECT_EQ(findMenu(bar.get(), "menu.app")->actions().first()->text(), "About Feldmirran");
    EXPECT_EQ(itemKeys(findMenu(bar.get(), "menu.message")),
              QStringList({"menu.reply", "menu.reply_all", "menu.forward", "reader.replyWithTemplate.title",
                           "menu.send_again", "action.archive", "action.trash", "action.junk", "menu.toggle_read",
                           "menu.toggle_flag", "menu.snooze", "menu.move_to", "-", "action.invoice_confirm",
                           "action.invoice_reject", "-", "menu.all_headers"}));
    EXPECT_EQ(itemKeys(findMenu(bar.get(), "menu.mailbox")),
              QStringList({"menu.fetch_all", "-", "mailbox.mark_all_read", "-", "mailbox.empty_trash",
                           "mailbox.empty_junk"}));
    EXPECT_EQ(findMenu(bar.get(), "menu.format")->actions().size(), 15);
    EXPECT_EQ(itemKeys(findMenu(bar.get(), "menu.window")), QStringList({"menu.minimize"}));
    // Template submenus are there, empty, with their titles.
    QMenu* file = findMenu(bar.get(), "menu.file");
    QAction* fromTemplate = file->actions().at(1);
    ASSERT_TRUE(fromTemplate->menu());
    EXPECT_EQ(fromTemplate->text(), localized("menu.newFromTemplate.title"));
    EXPECT_TRUE(fromTemplate->menu()->actions().isEmpty());
    // Left out on this platform.
    for (const char* gone : {"checkForUpdates:", "hide:", "hideOtherApplications:", "unhideAllApplications:",
                             "orderFrontCharacterPalette:", "runToolbarCustomizationPalette:"}) {
        EXPECT_EQ(findAction(bar.get(), gone), nullptr) << gone;
    }
    // Every title has a text of its own.
    for (QMenu* m : bar->findChildren<QMenu*>()) {
        for (QAction* a : m->actions()) {
            if (!a->isSeparator()) {
                EXPECT_NE(a->text(), a->objectName()) << a->objectName().toStdString();
            }
        }
    }
}

TEST(MainMenu, KeysAreMappedAndNeverShared) {
    ActionRouter router;
    std::unique_ptr<QMenuBar> bar(buildMainMenu(router));
    const std::map<QString, QKeySequence> expected = {
        {"showSettings:", QKeySequence("Ctrl+,")},
        {"toggleLock:", QKeySequence("Meta+Ctrl+L")},
        {"fetchAllMail:", QKeySequence("Ctrl+Shift+N")},
        {"markAllRead:", QKeySequence("Ctrl+Alt+Shift+C")},
        {"emptyTrash:", QKeySequence("Ctrl+Shift+Backspace")},
        {"toggleSidebarRail:", QKeySequence("Meta+Ctrl+S")},
        {"showSingleList:", QKeySequence("Alt+Left")},
        {"showSingleMessage:", QKeySequence("Alt+Right")},
        {"pasteAsPlainText:", QKeySequence("Ctrl+Alt+Shift+V")},
        {"undo:", QKeySequence(QKeySequence::Undo)},
        {"discardDraft:", QKeySequence()},
    };
    for (const auto& [id, key] : expected) {
        QAction* a = findAction(bar.get(), id);
        ASSERT_TRUE(a) << id.toStdString();
        EXPECT_EQ(a->shortcut(), key) << id.toStdString();
    }
    QAction* zoom = findAction(bar.get(), "zoomBodyIn:");
    EXPECT_TRUE(zoom->isVisible());
    EXPECT_EQ(zoom->shortcuts(), QList<QKeySequence>({QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")}));

    std::map<QKeySequence, QStringList> owners;
    for (QMenu* m : bar->findChildren<QMenu*>()) {
        for (QAction* a : m->actions()) {
            if (!a->isVisible()) continue;
            for (const QKeySequence& k : a->shortcuts()) owners[k] << actionId(*a);
        }
    }
    for (const auto& [key, ids] : owners) {
        if (ids.size() < 2) continue;
        // The one shared pair: grouped conversations and the composer's link.
        EXPECT_EQ(key, QKeySequence("Ctrl+Alt+K"));
        EXPECT_EQ(ids, QStringList({"toggleConversations:", "editLink:"}));
    }
}

TEST(MainMenu, ArrowKeysSwapInARightToLeftLayout) {
    ActionRouter router;
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    std::unique_ptr<QMenuBar> bar(buildMainMenu(router));
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(findAction(bar.get(), "showSingleList:")->shortcut(), QKeySequence("Alt+Right"));
    EXPECT_EQ(findAction(bar.get(), "showSingleMessage:")->shortcut(), QKeySequence("Alt+Left"));
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name) return s;
    }
    return nullptr;
}

// Shows the window on the configured screen "wide" (1440 × 900) or "small" (700 × 600).
void showOn(QWidget& w, const QString& name) {
    w.winId();
    w.windowHandle()->setScreen(screenNamed(name));
    w.move(screenNamed(name)->geometry().topLeft() + QPoint(10, 10));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QApplication::processEvents();
}

class RoutingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        router.setApplicationResponder(&app);
        bar.reset(buildMainMenu(router));
    }
    void TearDown() override { router.setApplicationResponder(nullptr); }
    bool enabledInMenu(const QString& id) {
        QAction* a = findAction(bar.get(), id);
        auto* menu = qobject_cast<QMenu*>(a->parent());
        emit menu->aboutToShow();
        const bool enabled = a->isEnabled();
        emit menu->aboutToHide();
        EXPECT_TRUE(a->isEnabled());  // keys always reach the router
        return enabled;
    }
    std::unique_ptr<UserDefaults> defaults = UserDefaults::memoryOnly();
    ManualClock clock;
    MailFetch fetch{*defaults, NotificationCenter::shared(), clock};
    ApplicationResponder app{fetch};
    ActionRouter router;
    std::unique_ptr<QMenuBar> bar;
};

TEST_F(RoutingTest, FocusedWidgetsWindowAndApplication) {
    MainWindow window(std::nullopt, std::nullopt, *defaults, clock);
    router.setWindowController(&window, window.split());
    auto* list = static_cast<StandInList*>(window.split()->list());
    auto* edit = new QLineEdit(window.split()->sidebar());
    showOn(window, "wide");

    // Focus in a line edit: copy and paste answer there.
    edit->setText("hello");
    edit->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(enabledInMenu("copy:"));
    edit->selectAll();
    EXPECT_TRUE(enabledInMenu("copy:"));
    ASSERT_TRUE(router.perform(*findAction(bar.get(), "copy:")));
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    edit->setCursorPosition(5);
    EXPECT_TRUE(router.perform("paste:"));
    EXPECT_EQ(edit->text(), "hellohello");

    // The list-routed actions reach the list from anywhere in the window.
    EXPECT_TRUE(router.perform(*findAction(bar.get(), "archiveMessages:")));
    list->focusTable();
    QApplication::processEvents();
    EXPECT_TRUE(router.perform(*findAction(bar.get(), "toggleFlag:")));
    EXPECT_EQ(list->performed(), QStringList({"archiveMessages:", "toggleFlag:"}));

    // Window rows: no single pane, so both pane commands are disabled.
    EXPECT_TRUE(enabledInMenu("toggleSidebarRail:"));
    EXPECT_FALSE(enabledInMenu("showSingleList:"));
    EXPECT_FALSE(enabledInMenu("showSingleMessage:"));
    // Nobody answers: disabled, also by its key.
    EXPECT_FALSE(enabledInMenu("composeNew:"));
    EXPECT_FALSE(router.perform(*findAction(bar.get(), "composeNew:")));
    EXPECT_TRUE(enabledInMenu("fetchAllMail:"));
    window.hide();
}

TEST_F(RoutingTest, SinglePaneCommandsOnANarrowScreen) {
    MainWindow window(std::nullopt, std::nullopt, *defaults, clock);
    router.setWindowController(&window, window.split());
    auto* list = static_cast<StandInList*>(window.split()->list());
    list->setRows({"One", "Two"});
    for (QMenu* m : bar->findChildren<QMenu*>()) window.addActions(m->actions());
    showOn(window, "small");
    clock.advance(1s);
    QApplication::processEvents();
    ASSERT_EQ(window.split()->columnFit(), ColumnFit::single);
    ASSERT_EQ(window.split()->singlePane(), SinglePane::list);
    EXPECT_FALSE(enabledInMenu("toggleSidebarRail:"));  // the rail is forced
    EXPECT_FALSE(enabledInMenu("showSingleList:"));
    EXPECT_FALSE(enabledInMenu("showSingleMessage:"));  // nothing selected
    list->table()->setCurrentIndex(list->table()->model()->index(0, 0));
    EXPECT_TRUE(enabledInMenu("showSingleMessage:"));
    ASSERT_TRUE(router.perform(*findAction(bar.get(), "showSingleMessage:")));
    EXPECT_EQ(window.split()->singlePane(), SinglePane::reader);
    EXPECT_TRUE(enabledInMenu("showSingleList:"));
    EXPECT_FALSE(enabledInMenu("showSingleMessage:"));
    // By its key (Alt+Left), from the reader.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(window.split()->singlePane(), SinglePane::list);
    // Disabled now (the list pane shows): the key does nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(window.split()->singlePane(), SinglePane::list);
    window.hide();
}

TEST_F(RoutingTest, ADisabledActionsKeyDoesNothing) {
    MainWindow window(std::nullopt, std::nullopt, *defaults, clock);
    router.setWindowController(&window, window.split());
    for (QMenu* m : bar->findChildren<QMenu*>()) window.addActions(m->actions());
    showOn(window, "wide");
    window.split()->list()->focusTable();
    // Fetch All by its key: runs once; a second press while fetching is
    // refused by validation.
    QTest::keyClick(window.split()->list()->keyViews().front(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(fetch.isFetching());
    EXPECT_FALSE(enabledInMenu("fetchAllMail:"));
    QTest::keyClick(window.split()->list()->keyViews().front(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    clock.advance(1s);
    EXPECT_FALSE(fetch.isFetching());
    EXPECT_TRUE(enabledInMenu("fetchAllMail:"));
    window.hide();
}

TEST_F(RoutingTest, TheToolbarsGetMailFetchesAll) {
    MainWindow window(std::nullopt, std::nullopt, *defaults, clock);
    MailFetchSource::setShared(&fetch);
    window.split()->getMailAction()->trigger();
    EXPECT_TRUE(fetch.isFetching());
    MailFetchSource::setShared(nullptr);
    clock.advance(1s);
    EXPECT_FALSE(fetch.isFetching());
}

TEST_F(RoutingTest, WithNoWindowTheApplicationAnswers) {
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(router.target("fetchAllMail:"), &app);
    EXPECT_EQ(router.target("terminate:"), &app);
    EXPECT_EQ(router.target("archiveMessages:"), nullptr);
    EXPECT_FALSE(enabledInMenu("archiveMessages:"));
}

// The ids nobody answers yet: their responders come with later work. The
// list shrinks as they land.
TEST_F(RoutingTest, IdsWithoutResponderYet) {
    MainWindow window(std::nullopt, std::nullopt, *defaults, clock);
    router.setWindowController(&window, window.split());
    showOn(window, "wide");
    window.split()->list()->focusTable();
    QApplication::processEvents();
    QStringList unanswered;
    for (QMenu* m : bar->findChildren<QMenu*>()) {
        for (QAction* a : m->actions()) {
            const QString id = actionId(*a);
            if (!id.isEmpty() && !router.target(id) && !unanswered.contains(id)) unanswered << id;
        }
    }
    unanswered.sort();
    QStringList expected = {
        "showAbout:", "showAcknowledgements:", "showSettings:", "toggleLock:", "composeNew:", "discardDraft:",
        "attachFile:", "insertImage:", "performClose:", "addAccount:", "newLocalFolder:", "importAppleMail:",
        "importMbox:", "exportMailbox:", "saveAsEml:", "exportInvoices:", "printMessage:", "undo:", "redo:", "cut:",
        "copy:", "paste:", "pasteAsPlainText:", "selectAll:", "insertTemplate:", "saveAsTemplate:",
        "editQuotedOriginal:", "removeQuotedOriginal:", "startSearch:", "showCommandPalette:",
        "toggleConversations:", "toggleUnreadOnly:", "toggleUnifiedInbox:", "toggleToolbarShown:",
        "expandAllConversations:", "collapseAllConversations:", "showOriginal:", "zoomBodyIn:", "zoomBodyOut:",
        "resetBodyZoom:", "markAllRead:", "emptyTrash:", "emptyJunk:", "replyMessage:", "replyAllMessage:",
        "forwardMessage:", "sendAgain:", "showAllHeaders:", "toggleBold:", "toggleItalic:", "toggleUnderline:",
        "toggleStrikethrough:", "toggleBulletList:", "toggleNumberedList:", "toggleQuote:", "editLink:",
        "alignLeft:", "alignCenter:", "alignRight:", "indentParagraphs:", "outdentParagraphs:",
        "performMiniaturize:", "showGuide:", "showKeyboardShortcuts:", "showOnboarding:", "sendFeedback:"};
    expected.sort();
    EXPECT_EQ(unanswered, expected);
    window.hide();
}

TEST(OfflineBannerHost, InsetFollowsTheBanner) {
    QWidget container;
    container.resize(400, 300);
    auto* header = new QLabel("Header", &container);
    header->setGeometry(0, 0, 400, 40);
    auto* table = new QListView(&container);
    table->setGeometry(0, 0, 400, 300);
    auto* rows = new QStringListModel(&container);
    QStringList many;
    for (int i = 0; i < 200; ++i) many << QString("Row %1").arg(i);
    rows->setStringList(many);
    table->setModel(rows);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));

    OfflineBannerHost host;
    host.show(OfflineNotice::offline());  // before installation: no inset
    EXPECT_EQ(host.appliedInset(), 0);
    host.install(&container, header);
    host.install(&container, nullptr);  // a second time changes nothing
    EXPECT_EQ(host.banner()->parentWidget(), &container);
    EXPECT_EQ(host.banner()->y(), 40);
    EXPECT_EQ(host.banner()->width(), 400);
    EXPECT_EQ(host.scrollView(), table);
    host.show(OfflineNotice::offline());
    const int h = host.banner()->height();
    EXPECT_GT(h, 0);
    EXPECT_EQ(host.appliedInset(), h);
    EXPECT_EQ(table->viewport()->geometry().top() - table->frameWidth(), h);
    // At the top: stays at the top.
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);
    EXPECT_EQ(host.banner()->titleLabel()->text(), localized("content.offline"));
    EXPECT_EQ(host.banner()->accessibleName(), localized("content.offline"));

    // Height changes of 0.5 or less are left alone (whole pixels here: none).
    host.banner()->resize(400, h + 1);
    EXPECT_EQ(host.appliedInset(), h + 1);

    // Hidden: back to 0. Scrolled down: the visible rows keep their place.
    host.show(std::nullopt);
    EXPECT_EQ(host.appliedInset(), 0);
    EXPECT_FALSE(host.banner()->isVisible());
    table->verticalScrollBar()->setValue(300);
    const QModelIndex topRow = table->indexAt(QPoint(5, 2));
    const int before = table->visualRect(topRow).top() + table->viewport()->y();
    host.show(OfflineNotice::accounts({"Work"}));
    QApplication::processEvents();
    EXPECT_EQ(table->visualRect(topRow).top() + table->viewport()->y(), before);
    EXPECT_EQ(host.banner()->titleLabel()->text(), OfflineNotice::accounts({"Work"}).text());
}

}  // namespace
}  // namespace fm::ui

// The main window's content: the sidebar, the message list and the reader in
// an opaque-divider splitter; the sidebar snaps between a rail and a full
// width and remembers the user's choice; the columns fit the screen (a
// forced rail, or a single pane on narrow screens); the keyboard order and
// the toolbar follow the mode; a start-up indicator shows while the core
// opens.
//
// Column positions are QSplitter::saveState() under the autosave name
// ("MainSplit") and the rail preference is the Bool "<name> Rail", both in
// the defaults. Delays run on the platform Clock.
//
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "kit/StartupProgress.h"
#include "mainwindow/ActionRouting.h"
#include "mainwindow/ColumnMetrics.h"
#include "platform/Clock.h"

class QAction;
class QToolBar;

namespace fm::ui {

class OpaqueDividerSplitView;
class ListColumn;
class ReaderColumn;
class SidebarColumn;
class SyncStatusController;
class UserDefaults;

class MainSplitViewController : public QWidget, public ActionResponder {
    Q_OBJECT

  public:
    MainSplitViewController(std::optional<QString> columnsAutosaveName, UserDefaults& defaults,
                            Clock& clock = Clock::shared(), QWidget* parent = nullptr);
    ~MainSplitViewController() override;

    OpaqueDividerSplitView* split() const { return split_; }
    SidebarColumn* sidebar() const { return sidebar_; }
    ListColumn* list() const { return list_; }
    ReaderColumn* reader() const { return reader_; }

    QToolBar* makeToolbar();
    QToolBar* toolbar() const { return toolbar_; }
    QAction* readerSeparator() const { return separator_; }
    QAction* getMailAction() const { return getMail_; }

    void applyColumnMinimums();
    void updateKeyViewLoop();
    void updateToolbarForMode();
    // The Tab chain as built by the last updateKeyViewLoop().
    const std::vector<QWidget*>& keyViewChain() const { return chain_; }

    // Sidebar rail and column sizes.
    bool isSidebarRail() const { return isSidebarRail_; }
    bool prefersRail() const { return prefersRail_; }
    bool railForced() const { return railForced_; }
    void setSidebarRail(bool rail);
    void toggleSidebarRail() { setSidebarRail(!isSidebarRail_); }
    void syncSidebarMode();
    void updateSidebarLimits();
    void restoreSidebarIfNeeded();
    int sidebarWidth() const;
    // Moves divider 0 (between sidebar and list) to `position`.
    void moveSidebarDivider(int position);
    QString railPreferenceKey() const;

    // Screen fit and single panes.
    ColumnFit columnFit() const { return columnFit_; }
    std::optional<SinglePane> singlePane() const { return singlePane_; }
    void fitColumnsToScreen();
    void applyColumnFit(ColumnFit fit);
    void showSinglePane(SinglePane pane);

    // Which mouse buttons are held (Qt's answer unless a test decides).
    static void setMouseButtonsProvider(std::function<Qt::MouseButtons()> provider);

    // Start-up wait.
    void beginStartupWait(Clock::Duration after, StartupProgress::Phase phase);
    void setStartupPhase(StartupProgress::Phase phase);
    void endStartupWait();
    StartupIndicatorView* startupIndicator() const { return startupIndicator_; }

    // The sync line, mascot, offline banner and background-error toasts.
    SyncStatusController* syncStatus() const { return status_; }

    // Menu validation and routing: the rail and single-pane commands here;
    // the nine message actions go to the list column.
    bool handles(const QString& id) const override;
    bool validate(const QString& id, QAction& action) override;
    void perform(const QString& id, QObject* sender) override;
    ActionResponder* supplementalTarget(const QString& id) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void columnsDidResize();
    void saveColumns();
    bool restoreColumns();
    void enterSinglePane();
    void leaveSinglePane();
    void showStartupIndicator();
    void textChanged();
    void observeScreenIfNeeded();
    void screenChanged();
    void screenFitPoll();
    bool hasWindow() const { return window() != this; }

    std::optional<QString> columnsAutosaveName_;
    UserDefaults& defaults_;
    Clock& clock_;
    OpaqueDividerSplitView* split_;
    SidebarColumn* sidebar_;
    ListColumn* list_;
    ReaderColumn* reader_;
    QToolBar* toolbar_ = nullptr;
    QAction* newMessage_ = nullptr;
    QAction* getMail_ = nullptr;
    QAction* separator_ = nullptr;
    std::vector<QWidget*> chain_;

    bool isSidebarRail_ = false;
    std::optional<double> lastFullSidebarWidth_;
    bool restoredSidebar_ = false;
    bool isDraggingDivider_ = false;
    bool snapPending_ = false;
    bool isSyncingSidebar_ = false;
    bool railForced_ = false;
    bool prefersRail_ = false;
    bool autosaveSuspended_ = false;
    std::optional<std::pair<int, int>> suspendedColumns_;

    ColumnFit columnFit_ = ColumnFit::full;
    std::optional<SinglePane> singlePane_;
    bool observesScreen_ = false;
    bool screenFitPending_ = false;

    SyncStatusController* status_ = nullptr;
    QPointer<StartupIndicatorView> startupIndicator_;
    Clock::Timer startupTimer_;
    Clock::Timer screenTimer_;
    bool waitingForCore_ = false;
    StartupProgress::Phase startupPhase_ = StartupProgress::Phase::loading;
};

}  // namespace fm::ui

// What the main window needs of its three columns, and stand-ins until the
// real sidebar, message list and reader exist: a sidebar painted in the
// theme's sidebar colour, a list showing its empty state and hosting the
// action toast, and a reader showing its empty state with a back button.
//
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <QSet>

#include <functional>
#include <optional>
#include <vector>

#include "Shared/FolderFlight.h"
#include "mainwindow/ActionRouting.h"
#include "mainwindow/SyncStatus.h"
#include "Shared/SidebarItems.h"

class QLabel;
class QStandardItemModel;
class QStringListModel;
class QListView;
class QPushButton;

namespace fm::ui {

class ActionToast;

class SidebarColumn : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    virtual void setRail(bool rail) = 0;
    virtual bool isRail() const = 0;
    virtual std::vector<QWidget*> keyViews() const = 0;

    // The status line at the foot: hidden without text; the dot is `failed`
    // with the error flag, else `kind` (idle when none); the status button
    // shows only while there is an action, which gets the button as anchor.
    using StatusAction = std::function<void(QWidget* anchor)>;
    virtual void setStatus(std::optional<QString> text, bool isError, std::optional<SidebarStatusKind> kind,
                           StatusAction action) = 0;
    // The mascot's state; shown as `error` while the line's error flag is set.
    virtual void setCompanionState(CompanionState state) = 0;
    virtual CompanionState companionState() const = 0;
    virtual void updateCompanion() = 0;
};

// The list column answers the nine message actions routed to it
// ("archiveMessages:" ...).
class ListColumn : public QWidget, public ActionResponder {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    virtual bool hasSelectedRow() const = 0;
    // The view at the column's top that the offline banner sits under (none:
    // the banner sits at the top).
    virtual QWidget* header() const { return nullptr; }
    // The table first.
    virtual std::vector<QWidget*> keyViews() const = 0;
    virtual void setTitleInset(int inset) = 0;
    virtual int titleInset() const = 0;
    virtual ActionToast* toast() const = 0;
    virtual void focusTable() = 0;
};

class ReaderColumn : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    virtual std::vector<QWidget*> keyViews() const = 0;
    virtual void setShowsBackButton(bool shows) = 0;
    virtual bool showsBackButton() const = 0;
    virtual QWidget* backButton() const = 0;
    virtual void setToolbarItemsWidth(int width) = 0;
    virtual void focusBody() = 0;
    virtual bool containsFocus() const = 0;
};

// The stand-in sidebar shows a tree of items (by key, depth first) so that
// the shared animations can be tried on it.
class StandInSidebar final : public SidebarColumn, public SidebarFacts {
  public:
    explicit StandInSidebar(QWidget* parent = nullptr);
    void setRail(bool rail) override { rail_ = rail; }
    bool isRail() const override { return rail_; }
    std::vector<QWidget*> keyViews() const override;

    // Shown rows: every item, depth first, except those under a collapsed key.
    void setItems(std::vector<SidebarItemInfo> items, QSet<QString> collapsed = {});
    const std::vector<SidebarItemInfo>& sidebarItems() const override { return items_; }
    bool isUsable() const override;

    void setStatus(std::optional<QString> text, bool isError, std::optional<SidebarStatusKind> kind,
                   StatusAction action) override;
    void setCompanionState(CompanionState state) override { companion_ = state; }
    CompanionState companionState() const override { return companion_; }
    void updateCompanion() override;
    // What the foot shows.
    QLabel* statusLabel() const { return status_; }
    SidebarStatusKind statusDot() const { return dot_; }
    bool statusIsError() const { return statusError_; }
    QPushButton* statusButton() const { return statusButton_; }
    CompanionState shownCompanion() const { return shownCompanion_; }
    std::vector<VisibleSidebarRow> visibleRows() const override;
    std::optional<QRect> visibleRowRect(const SidebarItemInfo& item) const override;
    QListView* outline() const { return list_; }
    // Keys whose rows were asked to pop their count.
    const QSet<QString>& hoppedKeys() const { return hopped_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QListView* list_;
    QLabel* dotView_;
    QStandardItemModel* model_;
    QLabel* status_;
    QPushButton* statusButton_;
    StatusAction statusAction_;
    SidebarStatusKind dot_ = SidebarStatusKind::idle;
    bool statusError_ = false;
    CompanionState companion_ = CompanionState::idle;
    CompanionState shownCompanion_ = CompanionState::idle;
    std::vector<SidebarItemInfo> items_;
    mutable QSet<QString> hopped_;
    bool rail_ = false;
};

class EmptyStateLabel;

// The stand-in list can show plain text rows and lets a flight take some
// of them off.
class StandInList final : public ListColumn, public FlightRows {
  public:
    explicit StandInList(QWidget* parent = nullptr);
    void setRows(const QStringList& rows);
    // The rows a move takes (indexes into the shown rows).
    void setMovingRows(std::vector<int> rows) { moving_ = std::move(rows); }
    QListView* table() const { return table_; }
    QWidget* flightView() const override;
    int flightRowCount() const override { return static_cast<int>(moving_.size()); }
    QRect flightRowRect(int i) const override;
    void paintFlightRow(int i, QPainter& painter) const override;
    std::vector<QWidget*> keyViews() const override;
    void setTitleInset(int inset) override { inset_ = inset; }
    int titleInset() const override { return inset_; }
    ActionToast* toast() const override { return toast_; }
    void focusTable() override;
    bool hasSelectedRow() const override;
    bool handles(const QString& id) const override;
    void perform(const QString& id, QObject* sender) override;
    // The ids performed here, oldest first.
    const QStringList& performed() const { return performed_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void placeToast();

    QListView* table_;
    QStringListModel* rows_;
    std::vector<int> moving_;
    EmptyStateLabel* empty_;
    ActionToast* toast_;
    int inset_ = 16;
    QStringList performed_;
};

class StandInReader final : public ReaderColumn {
  public:
    explicit StandInReader(QWidget* parent = nullptr);
    std::vector<QWidget*> keyViews() const override { return {body_}; }
    void setShowsBackButton(bool shows) override;
    bool showsBackButton() const override { return showsBack_; }
    QWidget* backButton() const override;
    void setToolbarItemsWidth(int width) override { toolbarWidth_ = width; }
    int toolbarItemsWidth() const { return toolbarWidth_; }
    void focusBody() override;
    bool containsFocus() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QPushButton* back_;
    QWidget* body_;
    EmptyStateLabel* empty_;
    bool showsBack_ = false;
    int toolbarWidth_ = 0;
};

}  // namespace fm::ui

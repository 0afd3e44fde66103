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

#include <vector>

#include "Shared/FolderFlight.h"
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
};

class ListColumn : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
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
    std::vector<VisibleSidebarRow> visibleRows() const override;
    std::optional<QRect> visibleRowRect(const SidebarItemInfo& item) const override;
    QListView* outline() const { return list_; }
    // Keys whose rows were asked to pop their count.
    const QSet<QString>& hoppedKeys() const { return hopped_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QListView* list_;
    QStandardItemModel* model_;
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

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QListView* table_;
    QStringListModel* rows_;
    std::vector<int> moving_;
    EmptyStateLabel* empty_;
    ActionToast* toast_;
    int inset_ = 16;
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

// What the main window needs of its three columns, and stand-ins until the
// real sidebar, message list and reader exist: a sidebar painted in the
// theme's sidebar colour, a list showing its empty state and hosting the
// action toast, and a reader showing its empty state with a back button.
//
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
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

class StandInSidebar final : public SidebarColumn {
  public:
    explicit StandInSidebar(QWidget* parent = nullptr);
    void setRail(bool rail) override { rail_ = rail; }
    bool isRail() const override { return rail_; }
    std::vector<QWidget*> keyViews() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QListView* list_;
    bool rail_ = false;
};

class EmptyStateLabel;

class StandInList final : public ListColumn {
  public:
    explicit StandInList(QWidget* parent = nullptr);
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

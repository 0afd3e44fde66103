// The acknowledgements window: the packages the app is built from, grouped
// by licence, searchable, with the selected package's details and licence
// texts. At most one exists at a time (`current`); the list loads on a
// worker thread and a result that arrives after the window closed is dropped.
//
// Main thread.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "acknowledgements/Acknowledgements.h"
#include "kit/Accessibility.h"

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QSplitter;
class QToolButton;

namespace fm::ui {

class Pill;

// One list row: a licence group's header or a package.
using AcknowledgementsRow = std::variant<Acknowledgements::Group, Acknowledgements::Package>;

class AcknowledgementsRowModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    enum Role { KindRole = Qt::UserRole + 1, TitleRole, DetailRole };
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<AcknowledgementsRow> rows);
    const std::vector<AcknowledgementsRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<AcknowledgementsRow> rows_;
};

// Paints group rows (title and count) and package rows (name, version
// elided at the head) with the selection shape and keyboard focus ring.
class AcknowledgementsRowDelegate final : public QStyledItemDelegate {
  public:
    explicit AcknowledgementsRowDelegate(FocusVisibility* focus, QObject* parent)
        : QStyledItemDelegate(parent), focus_(focus) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    FocusVisibility* focus_;
};

class AcknowledgementsWindowController final : public QObject {
    Q_OBJECT

  public:
    using Loader = std::function<Acknowledgements()>;

    // Opens the one window, or brings it forward unchanged.
    static void show();
    static AcknowledgementsWindowController* current();
    // The loader of windows `show` creates; empty restores loadResource.
    static void setLoaderForTesting(Loader loader);

    explicit AcknowledgementsWindowController(Loader load);
    ~AcknowledgementsWindowController() override;

    QWidget* window() const { return window_; }
    const std::vector<AcknowledgementsRow>& rows() const { return model_->rows(); }
    const std::optional<Acknowledgements::Package>& selected() const { return selected_; }
    const std::optional<Acknowledgements>& data() const { return data_; }

    // For tests and the review: the views.
    QLineEdit* searchField() const { return searchField_; }
    QListView* tableView() const { return tableView_; }
    QLabel* placeholder() const { return placeholder_; }
    QWidget* detail() const { return detail_; }
    QSplitter* splitView() const { return splitView_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    Pill* sourceButton() const { return sourceButton_; }
    QPlainTextEdit* textView() const { return textView_; }
    QWidget* findBar() const { return findBar_; }
    QLineEdit* findField() const { return findField_; }

    void searchChanged();
    void openSource();
    void textChanged();
    void windowWillClose();
    void layoutPlaceholder();

  private:
    void buildLayout();
    void applyFonts();
    void startLoading();
    void showPlaceholder(const QString& text);
    void rebuildRows();
    void select(const Acknowledgements::Package& package);
    void showDetail(const std::optional<Acknowledgements::Package>& package);
    void selectionDidChange();
    void showFindBar();
    void findNext(bool backwards, bool incremental);

    QWidget* window_ = nullptr;  // owned; deleted with the controller
    QLabel* introLabel_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QListView* tableView_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    Pill* sourceButton_ = nullptr;
    QPlainTextEdit* textView_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* listColumn_ = nullptr;
    AcknowledgementsRowModel* model_ = nullptr;
    FocusVisibility focus_;

    std::optional<Acknowledgements> data_;
    std::optional<Acknowledgements::Package> selected_;
    Loader load_;
    std::shared_ptr<std::atomic<bool>> loadCancelled_;
};

}  // namespace fm::ui

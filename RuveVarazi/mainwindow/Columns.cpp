#include "mainwindow/Columns.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include "kit/ActionToast.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "theme/Icons.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

// A centred symbol, title and wrapping detail, as the empty views show them.
class EmptyStateLabel : public QWidget {
  public:
    EmptyStateLabel(const QString& symbol, const QString& title, const QString& detail, QWidget* parent)
        : QWidget(parent), symbol_(symbol) {
        auto* v = new QVBoxLayout(this);
        v->setAlignment(Qt::AlignCenter);
        icon_ = new QLabel;
        icon_->setAlignment(Qt::AlignHCenter);
        title_ = new QLabel(title);
        title_->setAlignment(Qt::AlignHCenter);
        detail_ = new QLabel(detail);
        detail_->setAlignment(Qt::AlignHCenter);
        detail_->setWordWrap(true);
        v->addWidget(icon_, 0, Qt::AlignHCenter);
        v->addWidget(title_, 0, Qt::AlignHCenter);
        v->addWidget(detail_, 0, Qt::AlignHCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        restyle();
        NotificationCenter::shared().addObserver(Theme::kColorsDidChange, this, [this](const Notification&) { restyle(); });
    }
    void restyle() {
        ThemeText::setTypeStyle(title_, TypeStyle::headline);
        ThemeText::setTypeStyle(detail_, TypeStyle::callout);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Theme::color(ThemeToken::text));
        title_->setPalette(p);
        p.setColor(QPalette::WindowText, Theme::color(ThemeToken::secondaryText));
        detail_->setPalette(p);
        if (auto pix = Icons::tintedSymbol(symbol_, 32, FontWeight::regular, ThemeToken::secondaryText)) {
            icon_->setPixmap(*pix);
        }
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        // Wrap the detail at 300 points, or narrower when the column is.
        detail_->setFixedWidth(std::max(0, std::min(ThemeText::scaled(300), width() - 32)));
        QWidget::resizeEvent(event);
    }

  private:
    QString symbol_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* detail_;
};

namespace {

QListView* emptyTable(QWidget* parent) {
    auto* t = new QListView(parent);
    t->setFrameShape(QFrame::NoFrame);
    t->setAttribute(Qt::WA_MacShowFocusRect, false);
    t->viewport()->setAutoFillBackground(false);
    t->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    return t;
}

}  // namespace

namespace {

// One line that ends in "…" when it does not fit; the whole text is the
// tool tip.
class ElidingLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

}  // namespace

StandInSidebar::StandInSidebar(QWidget* parent) : SidebarColumn(parent) {
    list_ = emptyTable(this);
    model_ = new QStandardItemModel(this);
    list_->setModel(model_);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(list_);
    list_->setAccessibleName(localized("a11y.sidebar"));

    // The foot: status dot, status line, details button.
    auto* foot = new QWidget(this);
    auto* h = new QHBoxLayout(foot);
    h->setContentsMargins(12, 6, 8, 8);
    h->setSpacing(6);
    dotView_ = new QLabel(foot);
    dotView_->setFixedSize(8, 8);
    status_ = new ElidingLabel(foot);
    status_->setTextFormat(Qt::PlainText);
    status_->setMinimumWidth(0);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ThemeText::setTypeStyle(status_, TypeStyle::caption);
    statusButton_ = new QPushButton(foot);
    statusButton_->setFlat(true);
    statusButton_->setFixedSize(20, 20);
    Icons::setIcon(statusButton_, "chevron.up", 10);
    statusButton_->setToolTip(localized("sidebar.status.more"));
    statusButton_->setAccessibleDescription(localized("sidebar.status.more"));
    statusButton_->hide();
    connect(statusButton_, &QPushButton::clicked, this, [this] {
        if (statusAction_) statusAction_(statusButton_);
    });
    h->addWidget(dotView_, 0, Qt::AlignVCenter);
    h->addWidget(status_, 1);
    h->addWidget(statusButton_, 0, Qt::AlignVCenter);
    v->addWidget(foot);
    setStatus(std::nullopt, false, std::nullopt, {});
}

void StandInSidebar::setStatus(std::optional<QString> text, bool isError, std::optional<SidebarStatusKind> kind,
                               StatusAction action) {
    statusError_ = isError;
    dot_ = isError ? SidebarStatusKind::failed : kind.value_or(SidebarStatusKind::idle);
    status_->setText(text.value_or(QString()));
    status_->setToolTip(text.value_or(QString()));
    status_->setVisible(text.has_value());
    dotView_->setVisible(text.has_value());
    ThemeToken dotToken = ThemeToken::syncOK;
    switch (dot_) {
        case SidebarStatusKind::idle: dotToken = ThemeToken::syncOK; break;
        case SidebarStatusKind::working: dotToken = ThemeToken::accent; break;
        case SidebarStatusKind::offline: dotToken = ThemeToken::secondaryText; break;
        case SidebarStatusKind::failed: dotToken = ThemeToken::danger; break;
    }
    dotView_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                                .arg(Theme::color(dotToken).name(QColor::HexArgb)));
    QPalette pal = status_->palette();
    pal.setColor(QPalette::WindowText, Theme::color(isError ? ThemeToken::danger : ThemeToken::secondaryText));
    status_->setPalette(pal);
    statusAction_ = std::move(action);
    statusButton_->setVisible(static_cast<bool>(statusAction_));
    statusButton_->setAccessibleName(text.value_or(QString()));
    updateCompanion();
}

void StandInSidebar::updateCompanion() { shownCompanion_ = statusError_ ? CompanionState::error : companion_; }

std::vector<QWidget*> StandInSidebar::keyViews() const { return {list_}; }

void StandInSidebar::setItems(std::vector<SidebarItemInfo> items, QSet<QString> collapsed) {
    items_ = std::move(items);
    model_->clear();
    std::function<void(const std::vector<SidebarItemInfo>&, int)> add = [&](const auto& list, int depth) {
        for (const auto& item : list) {
            QString text = QString(depth * 3, QLatin1Char(' ')) + item.key;
            if (item.unread && *item.unread > 0) text += QStringLiteral("  ") + QString::number(*item.unread);
            auto* row = new QStandardItem(text);
            row->setData(item.key, Qt::UserRole);
            row->setEditable(false);
            model_->appendRow(row);
            if (!collapsed.contains(item.key)) add(item.children, depth + 1);
        }
    };
    add(items_, 0);
}

bool StandInSidebar::isUsable() const { return window() != this && isVisible() && width() > 1; }

std::vector<VisibleSidebarRow> StandInSidebar::visibleRows() const {
    std::vector<VisibleSidebarRow> rows;
    const QRect visible = list_->viewport()->rect();
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QModelIndex index = model_->index(r, 0);
        if (!list_->visualRect(index).intersects(visible)) continue;
        const QString key = index.data(Qt::UserRole).toString();
        rows.push_back({key, [this, key] {
                            hopped_.insert(key);
                            list_->viewport()->update();
                        }});
    }
    return rows;
}

std::optional<QRect> StandInSidebar::visibleRowRect(const SidebarItemInfo& item) const {
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QModelIndex index = model_->index(r, 0);
        if (index.data(Qt::UserRole).toString() != item.key) continue;
        const QRect row = list_->visualRect(index);
        const QRect visible = list_->viewport()->rect();
        if (!visible.contains(QPoint(visible.center().x(), row.center().y()))) return std::nullopt;
        const QRect inset = row.adjusted(10, 0, -10, 0);
        return QRect(list_->viewport()->mapTo(window(), inset.topLeft()), inset.size());
    }
    return std::nullopt;
}

void StandInSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ThemeToken::sidebar));
}

StandInList::StandInList(QWidget* parent) : ListColumn(parent) {
    table_ = emptyTable(this);
    rows_ = new QStringListModel(this);
    table_->setModel(rows_);
    table_->setAccessibleName(localized("a11y.message_list"));
    empty_ = new EmptyStateLabel("tray", localized("list.empty"), localized("list.empty.detail"), this);
    toast_ = new ActionToast(this);
    toast_->installEventFilter(this);
}

bool StandInList::eventFilter(QObject* watched, QEvent* event) {
    // A new text changes the toast's size: place it again.
    if (watched == toast_ && (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)) placeToast();
    return ListColumn::eventFilter(watched, event);
}

void StandInList::placeToast() {
    const QSize t = toast_->sizeHint();
    const int w = std::min(t.width(), std::max(0, width() - 32));
    toast_->setGeometry((width() - w) / 2, height() - t.height() - 16, w, t.height());
}

std::vector<QWidget*> StandInList::keyViews() const { return {table_}; }

void StandInList::focusTable() { table_->setFocus(Qt::OtherFocusReason); }

bool StandInList::hasSelectedRow() const {
    return table_->selectionModel() && table_->selectionModel()->hasSelection();
}

bool StandInList::handles(const QString& id) const { return listRoutedActions().contains(id); }

void StandInList::perform(const QString& id, QObject*) { performed_ << id; }

void StandInList::setRows(const QStringList& rows) {
    rows_->setStringList(rows);
    empty_->setVisible(rows.isEmpty());
}

QWidget* StandInList::flightView() const { return table_->viewport(); }

QRect StandInList::flightRowRect(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= moving_.size()) return {};
    const QRect r = table_->visualRect(rows_->index(moving_[static_cast<std::size_t>(i)]));
    return QRect(r.left(), r.top(), table_->viewport()->width(), r.height());
}

void StandInList::paintFlightRow(int i, QPainter& painter) const {
    const QRect r = flightRowRect(i);
    QStyleOptionViewItem option;
    option.initFrom(table_->viewport());
    option.widget = table_;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.rect = QRect(QPoint(0, 0), r.size());
    option.font = table_->font();
    option.palette = table_->palette();
    option.palette.setColor(QPalette::Text, Theme::color(ThemeToken::text));
    painter.fillRect(option.rect, Theme::color(ThemeToken::panel));
    table_->itemDelegate()->paint(&painter, option, rows_->index(moving_[static_cast<std::size_t>(i)]));
}

void StandInList::resizeEvent(QResizeEvent* event) {
    table_->setGeometry(rect());
    empty_->setGeometry(rect());
    placeToast();
    ListColumn::resizeEvent(event);
}

void StandInList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ThemeToken::panel));
}

StandInReader::StandInReader(QWidget* parent) : ReaderColumn(parent) {
    body_ = new QWidget(this);
    body_->setFocusPolicy(Qt::StrongFocus);
    body_->setAccessibleName(localized("a11y.reader"));
    empty_ = new EmptyStateLabel("envelope.open", localized("reader.empty"), localized("reader.empty.detail"), this);
    back_ = new QPushButton(this);
    back_->setFlat(true);
    back_->setAccessibleName(localized("reader.back"));
    Icons::setIcon(back_, "chevron.left", 14);
    back_->hide();
}

QWidget* StandInReader::backButton() const { return back_; }

void StandInReader::setShowsBackButton(bool shows) {
    if (shows == showsBack_) return;
    showsBack_ = shows;
    back_->setVisible(shows);
}

void StandInReader::focusBody() { body_->setFocus(Qt::OtherFocusReason); }

bool StandInReader::containsFocus() const {
    QWidget* f = QApplication::focusWidget();
    return f && (f == this || isAncestorOf(f));
}

void StandInReader::resizeEvent(QResizeEvent* event) {
    body_->setGeometry(rect());
    empty_->setGeometry(rect());
    back_->setGeometry(8, 8, ThemeText::scaled(28), ThemeText::scaled(28));
    ReaderColumn::resizeEvent(event);
}

void StandInReader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ThemeToken::panel));
}

}  // namespace fm::ui

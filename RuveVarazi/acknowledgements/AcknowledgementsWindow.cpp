#include "acknowledgements/AcknowledgementsWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/BackgroundView.h"
#include "kit/Pill.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

AcknowledgementsWindowController* gCurrent = nullptr;
AcknowledgementsWindowController::Loader gTestLoader;

constexpr int kRowSpacing = 2;  // between rows, split above and below

void tint(QWidget* widget, ThemeToken token, QPalette::ColorRole role = QPalette::WindowText) {
    QPalette palette = widget->palette();
    palette.setColor(role, Theme::color(token));
    widget->setPalette(palette);
}

// A one-line label that elides its text at the tail while `text()` stays
// the whole text.
class ElidedLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

// The licence text, inset 14 horizontally and 12 vertically.
class LicenseTextView final : public QPlainTextEdit {
  public:
    LicenseTextView() {
        setViewportMargins(14, 12, 14, 12);
        setAutoFillBackground(true);
    }
};

// The window: tells its controller when it closes and routes Ctrl+F.
class AcknowledgementsWindowWidget final : public BackgroundView {
  public:
    AcknowledgementsWindowWidget(AcknowledgementsWindowController* controller)
        : BackgroundView(ThemeToken::panel), controller_(controller) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        BackgroundView::resizeEvent(event);
        if (controller_) controller_->layoutPlaceholder();
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (controller_) controller_->windowWillClose();
    }

  private:
    QPointer<AcknowledgementsWindowController> controller_;
};

// Tracks how the list got focus, for the keyboard-only focus ring.
class FocusWatcher final : public QObject {
  public:
    FocusWatcher(FocusVisibility* focus, QListView* view)
        : QObject(view), focus_(focus), view_(view) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            focus_->noteFirstResponder(static_cast<QFocusEvent*>(event)->reason());
            view_->viewport()->update();
        } else if (event->type() == QEvent::FocusOut) {
            view_->viewport()->update();
        } else if (event->type() == QEvent::MouseButtonPress) {
            focus_->redrawSelectedRowsIfNeeded(*view_);
        }
        return false;
    }

  private:
    FocusVisibility* focus_;
    QListView* view_;
};

}  // namespace

// ---- rows ----

void AcknowledgementsRowModel::setRows(std::vector<AcknowledgementsRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int AcknowledgementsRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AcknowledgementsRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    if (const auto* group = std::get_if<Acknowledgements::Group>(&row)) {
        switch (role) {
            case KindRole:
                return 0;
            case Qt::DisplayRole:
            case TitleRole:
                return group->title;
            case DetailRole:
                return Localized::groupedNumber(static_cast<qint64>(group->packages.size()));
            case Qt::AccessibleTextRole:
                return localizedFormat(
                    "a11y.acknowledgements.group %@ %lld",
                    {group->title, static_cast<qlonglong>(group->packages.size())});
            default:
                return {};
        }
    }
    const auto& package = std::get<Acknowledgements::Package>(row);
    switch (role) {
        case KindRole:
            return 1;
        case Qt::DisplayRole:
        case TitleRole:
            return package.name;
        case DetailRole:
            return package.version;
        case Qt::AccessibleTextRole:
            return package.version.isEmpty() ? package.name : package.name + u' ' + package.version;
        default:
            return {};
    }
}

Qt::ItemFlags AcknowledgementsRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Group headers are neither selectable nor reachable with the arrow keys.
    if (index.data(KindRole).toInt() == 0) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QSize AcknowledgementsRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const bool group = index.data(AcknowledgementsRowModel::KindRole).toInt() == 0;
    const QFont& font = group ? ThemeText::font(false, 11, FontWeight::semibold)
                              : ThemeText::font(false, 13, FontWeight::regular);
    const int text = QFontMetrics(font).height();
    const int height = group ? 12 + text + 4 : 4 + text + 4;
    return {option.rect.width(), height + kRowSpacing};
}

void AcknowledgementsRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QRect row = option.rect.adjusted(0, kRowSpacing / 2, 0, -(kRowSpacing - kRowSpacing / 2));
    const bool group = index.data(AcknowledgementsRowModel::KindRole).toInt() == 0;
    const QString title = index.data(AcknowledgementsRowModel::TitleRole).toString();
    const QString detail = index.data(AcknowledgementsRowModel::DetailRole).toString();
    const bool rtl = option.direction == Qt::RightToLeft;
    if (group) {
        const QFont& titleFont = ThemeText::font(false, 11, FontWeight::semibold);
        const QFont& countFont = ThemeText::font(false, 11, FontWeight::regular);
        const QRect text = row.adjusted(18, 12, -16, -4);
        const int countWidth = QFontMetrics(countFont).horizontalAdvance(detail);
        painter->setPen(Theme::color(ThemeToken::secondaryText));
        painter->setFont(countFont);
        painter->drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), detail);
        painter->setFont(titleFont);
        const QRect titleRect = rtl ? text.adjusted(countWidth + 8, 0, 0, 0)
                                    : text.adjusted(0, 0, -(countWidth + 8), 0);
        painter->drawText(
            titleRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
            QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, titleRect.width()));
    } else {
        const QRectF shape = QRectF(row).adjusted(8, 0, -8, 0);
        if (option.state & QStyle::State_Selected) {
            QPainterPath path;
            path.addRoundedRect(shape, 6, 6);
            painter->fillPath(path, Theme::color(ThemeToken::active));
            const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
            if (focus_ && focus_->isVisible && view && view->hasFocus())
                drawFocusRing(*painter, shape, 6);
        }
        const QFont& nameFont = ThemeText::font(false, 13, FontWeight::regular);
        const QFont& versionFont = ThemeText::font(false, 11, FontWeight::regular);
        const QRect text = row.adjusted(18, 4, -16, -4);
        const QFontMetrics nameMetrics(nameFont), versionMetrics(versionFont);
        // The version gives way first: the name keeps its width, the version
        // takes what is left and loses its head.
        const int nameWidth = std::min(nameMetrics.horizontalAdvance(title), text.width());
        const int versionRoom = std::max(0, text.width() - nameWidth - 8);
        QString version = versionMetrics.elidedText(detail, Qt::ElideLeft, versionRoom);
        if (version == QStringLiteral("…")) version.clear();  // nothing left of it worth showing
        const int versionWidth = versionMetrics.horizontalAdvance(version);
        const int nameRoom =
            detail.isEmpty()
                ? text.width()
                : std::max(0, text.width() - (version.isEmpty() ? 0 : versionWidth + 8));
        const int baseline =
            text.top() + (text.height() - nameMetrics.height()) / 2 + nameMetrics.ascent();
        painter->setFont(nameFont);
        painter->setPen(Theme::color(ThemeToken::text));
        const QString name = nameMetrics.elidedText(title, Qt::ElideRight, nameRoom);
        const int nameX = rtl ? text.right() - nameMetrics.horizontalAdvance(name) : text.left();
        painter->drawText(QPoint(nameX, baseline), name);
        if (!version.isEmpty()) {
            painter->setFont(versionFont);
            painter->setPen(Theme::color(ThemeToken::secondaryText));
            const int versionX = rtl ? text.left() : text.right() - versionWidth;
            painter->drawText(QPoint(versionX, baseline), version);
        }
    }
    painter->restore();
}

// ---- controller ----

AcknowledgementsWindowController* AcknowledgementsWindowController::current() {
    return gCurrent;
}

void AcknowledgementsWindowController::setLoaderForTesting(Loader loader) {
    gTestLoader = std::move(loader);
}

void AcknowledgementsWindowController::show() {
    if (gCurrent == nullptr) {
        Loader loader =
            gTestLoader ? gTestLoader : Loader([] { return Acknowledgements::loadResource(); });
        gCurrent = new AcknowledgementsWindowController(std::move(loader));
    }
    QWidget* window = gCurrent->window();
    if (!window->isVisible()) {
        if (const QScreen* screen =
                window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    const bool opening = !window->isVisible();
    window->show();
    if (opening) gCurrent->tableView()->setFocus(Qt::OtherFocusReason);
    window->raise();
    window->activateWindow();
}

AcknowledgementsWindowController::AcknowledgementsWindowController(Loader load)
    : load_(std::move(load)) {
    auto* window = new AcknowledgementsWindowWidget(this);
    window_ = window;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle(localized("acknowledgements.title"));
    window_->resize(900, 620);
    window_->setMinimumSize(620, 400);

    introLabel_ = new QLabel;
    introLabel_->setWordWrap(true);
    detailLabel_ = new QLabel;
    detailLabel_->setWordWrap(true);
    placeholder_ = new QLabel;
    placeholder_->setWordWrap(true);
    nameLabel_ = new ElidedLabel;
    searchField_ = new QLineEdit;
    splitView_ = new QSplitter(Qt::Horizontal);
    tableView_ = new QListView;
    textView_ = new LicenseTextView;
    detail_ = new QWidget;
    listColumn_ = new BackgroundView(ThemeToken::sidebar);
    sourceButton_ = new Pill(localized("acknowledgements.source"), Pill::Style::plain, std::nullopt,
                             QStringLiteral("arrow.up.right.square"));
    model_ = new AcknowledgementsRowModel(this);

    buildLayout();
    applyFonts();

    NotificationCenter::shared().addObserver(QString::fromLatin1(TextScaling::kTextDidChange), this,
                                             [this](const Notification&) { textChanged(); });
    NotificationCenter::shared().addObserver(QString::fromLatin1(Theme::kColorsDidChange), this,
                                             [this](const Notification&) {
                                                 applyFonts();
                                                 window_->update();
                                             });
    startLoading();
}

AcknowledgementsWindowController::~AcknowledgementsWindowController() {
    if (loadCancelled_) loadCancelled_->store(true);
    if (gCurrent == this) gCurrent = nullptr;
    delete window_;
}

void AcknowledgementsWindowController::buildLayout() {
    auto* c = window_;
    introLabel_->setText(localized("acknowledgements.intro"));
    introLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    searchField_->setPlaceholderText(localized("acknowledgements.search"));
    searchField_->setAccessibleName(localized("acknowledgements.search"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setFixedWidth(280);
    connect(searchField_, &QLineEdit::textChanged, this, [this] { searchChanged(); });

    tableView_->setModel(model_);
    tableView_->setItemDelegate(new AcknowledgementsRowDelegate(&focus_, tableView_));
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setUniformItemSizes(false);
    tableView_->setAccessibleName(localized("acknowledgements.list"));
    tableView_->viewport()->setAutoFillBackground(false);
    tableView_->setAutoFillBackground(false);
    tableView_->setAttribute(Qt::WA_TranslucentBackground);
    tableView_->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    tableView_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Slim scroll bars without buttons for the list and the text.
    const QString slim = QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128,128,128,0.45); border-radius: 4px; "
        "min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; "
        "}");
    tableView_->verticalScrollBar()->setStyleSheet(slim);
    textView_->verticalScrollBar()->setStyleSheet(slim);
    auto* watcher = new FocusWatcher(&focus_, tableView_);
    tableView_->installEventFilter(watcher);
    tableView_->viewport()->installEventFilter(watcher);
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });

    auto* listLayout = new QVBoxLayout(listColumn_);
    listLayout->setContentsMargins(0, 4, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(tableView_);
    listColumn_->setMinimumWidth(220);

    nameLabel_->setAccessibleName(QString());
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sourceButton_->setFocusPolicy(Qt::TabFocus);
    connect(sourceButton_, &QAbstractButton::clicked, this, [this] { openSource(); });

    textView_->setReadOnly(true);
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setAccessibleName(localized("acknowledgements.text"));
    textView_->document()->setDocumentMargin(0);

    // The find bar above the text: Ctrl+F opens it, typing searches as
    // you type, Return/Shift+Return go on, Escape closes it.
    findBar_ = new QWidget;
    auto* findLayout = new QHBoxLayout(findBar_);
    findLayout->setContentsMargins(14, 6, 14, 6);
    findField_ = new QLineEdit;
    findField_->setPlaceholderText(localized("acknowledgements.find"));
    findField_->setAccessibleName(localized("acknowledgements.find"));
    findField_->setClearButtonEnabled(true);
    findLayout->addWidget(findField_);
    findBar_->hide();
    connect(findField_, &QLineEdit::textEdited, this, [this] { findNext(false, true); });
    connect(findField_, &QLineEdit::returnPressed, this,
            [this] { findNext(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier, false); });
    auto* closeFind = new QShortcut(QKeySequence(Qt::Key_Escape), findField_, nullptr, nullptr,
                                    Qt::WidgetShortcut);
    connect(closeFind, &QShortcut::activated, this, [this] {
        findBar_->hide();
        textView_->setFocus(Qt::OtherFocusReason);
    });
    auto* find = new QShortcut(QKeySequence::Find, window_);
    connect(find, &QShortcut::activated, this, [this] { showFindBar(); });

    auto* topSeparator = new QFrame;
    topSeparator->setFrameShape(QFrame::HLine);
    topSeparator->setFixedHeight(1);
    auto* detailSeparator = new QFrame;
    detailSeparator->setFrameShape(QFrame::HLine);
    detailSeparator->setFixedHeight(1);
    for (QFrame* line : {topSeparator, detailSeparator}) {
        line->setFrameShadow(QFrame::Plain);
        line->setObjectName(QStringLiteral("separator"));
    }

    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(12);
    head->addWidget(nameLabel_, 1);
    head->addWidget(sourceButton_, 0, Qt::AlignVCenter);
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    auto* detailTop = new QVBoxLayout;
    detailTop->setContentsMargins(18, 14, 18 - Pill::kRingMargin, 12);
    detailTop->setSpacing(3);
    detailTop->addLayout(head);
    detailTop->addWidget(detailLabel_);
    detailLayout->addLayout(detailTop);
    detailLayout->addWidget(detailSeparator);
    detailLayout->addWidget(findBar_);
    detailLayout->addWidget(textView_, 1);
    detail_->setMinimumWidth(320);

    splitView_->addWidget(listColumn_);
    splitView_->addWidget(detail_);
    splitView_->setChildrenCollapsible(false);
    splitView_->setHandleWidth(1);
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(18, 12, 18, 12);
    top->setSpacing(16);
    top->addWidget(introLabel_, 1);
    top->addWidget(searchField_, 0, Qt::AlignVCenter);

    auto* body = new QGridLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(splitView_, 0, 0);
    body->addWidget(placeholder_, 0, 0, Qt::AlignCenter);
    placeholder_->setAlignment(Qt::AlignCenter);

    auto* root = new QVBoxLayout(c);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(top);
    root->addWidget(topSeparator);
    root->addLayout(body, 1);

    QWidget::setTabOrder(searchField_, tableView_);
    QWidget::setTabOrder(tableView_, textView_);
    QWidget::setTabOrder(textView_, searchField_);
    searchField_->setFocusPolicy(Qt::StrongFocus);
    tableView_->setFocusPolicy(Qt::StrongFocus);
    textView_->setFocusPolicy(Qt::StrongFocus);
    sourceButton_->setFocusPolicy(Qt::NoFocus);  // reached by mouse; not in the three-stop loop
    detailLabel_->setFocusPolicy(Qt::NoFocus);
    c->setFocusProxy(tableView_);
    tableView_->setFocus(Qt::OtherFocusReason);

    splitView_->setSizes({280, 900 - 280 - 1});
}

void AcknowledgementsWindowController::applyFonts() {
    ThemeText::setFont(introLabel_, FontKey{12, FontWeight::regular, false});
    ThemeText::setFont(nameLabel_, FontKey{17, FontWeight::semibold, false});
    ThemeText::setFont(detailLabel_, FontKey{12, FontWeight::regular, false});
    ThemeText::setFont(sourceButton_, FontKey{12, FontWeight::regular, false});
    ThemeText::setFont(placeholder_, FontKey{13, FontWeight::regular, false});
    ThemeText::setFont(searchField_, FontKey{13, FontWeight::regular, false});
    ThemeText::setFont(findField_, FontKey{12, FontWeight::regular, false});

    tint(introLabel_, ThemeToken::secondaryText);
    tint(nameLabel_, ThemeToken::text);
    tint(detailLabel_, ThemeToken::secondaryText);
    tint(placeholder_, ThemeToken::secondaryText);
    tint(textView_, ThemeToken::text, QPalette::Text);
    tint(textView_, ThemeToken::panel, QPalette::Base);
    tint(textView_, ThemeToken::panel, QPalette::Window);
    tint(tableView_, ThemeToken::text, QPalette::Text);
    for (auto* line : window_->findChildren<QFrame*>(QStringLiteral("separator"))) {
        tint(line, ThemeToken::line, QPalette::WindowText);
    }
    if (auto* handle = splitView_->handle(1)) {
        handle->setAutoFillBackground(true);
        tint(handle, ThemeToken::line, QPalette::Window);
    }

    // The licence text: monospaced 11.5 over the whole text, keeping the
    // scroll position (the first visible block stays first) and selection.
    QScrollBar* bar = textView_->verticalScrollBar();
    const int position = bar->value();
    const QTextCursor selection = textView_->textCursor();
    textView_->setFont(ThemeText::font(true, 11.5, FontWeight::regular));
    textView_->setTextCursor(selection);
    bar->setValue(position);
    tableView_->doItemsLayout();
}

void AcknowledgementsWindowController::startLoading() {
    showPlaceholder(localized("acknowledgements.loading"));
    loadCancelled_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<AcknowledgementsWindowController> self(this);
    auto cancelled = loadCancelled_;
    auto load = load_;
    QThreadPool::globalInstance()->start([self, cancelled, load]() mutable {
        std::optional<Acknowledgements> result;
        try {
            result = load();
        } catch (...) {
            result.reset();
        }
        if (cancelled->load()) return;
        QMetaObject::invokeMethod(
            qApp,
            [self, cancelled, result = std::move(result)]() mutable {
                if (!self || cancelled->load()) return;  // closed meanwhile: dropped
                if (result) {
                    self->data_ = std::move(result);
                    self->rebuildRows();
                    // The list takes the focus the loading text could not hold.
                    if (self->searchField_->text().isEmpty() && self->window_->isVisible()) {
                        self->tableView_->setFocus(Qt::OtherFocusReason);
                    }
                } else {
                    self->showPlaceholder(localized("acknowledgements.unavailable"));
                }
            },
            Qt::QueuedConnection);
    });
}

void AcknowledgementsWindowController::showPlaceholder(const QString& text) {
    placeholder_->setText(text);
    placeholder_->setVisible(!text.isEmpty());
    splitView_->setVisible(text.isEmpty());
    layoutPlaceholder();
}

void AcknowledgementsWindowController::layoutPlaceholder() {
    // Its natural width, at most the split view's width less 24 on each side.
    const int natural = placeholder_->fontMetrics().horizontalAdvance(placeholder_->text()) + 2;
    placeholder_->setFixedWidth(std::max(0, std::min(natural, window_->width() - 48)));
}

void AcknowledgementsWindowController::searchChanged() {
    rebuildRows();
}

void AcknowledgementsWindowController::rebuildRows() {
    if (!data_) return;
    const auto groups = data_->groups(searchField_->text());
    std::vector<AcknowledgementsRow> rows;
    for (const auto& group : groups) {
        rows.emplace_back(group);
        for (const auto& package : group.packages) rows.emplace_back(package);
    }
    {
        const QSignalBlocker block(tableView_->selectionModel());
        model_->setRows(std::move(rows));
    }
    if (!groups.empty()) {
        showPlaceholder(QString());
        const auto& all = model_->rows();
        const bool selectedShown =
            selected_ &&
            std::find(all.begin(), all.end(), AcknowledgementsRow(*selected_)) != all.end();
        if (selectedShown) {
            select(*selected_);
        } else if (!groups.front().packages.empty()) {
            select(groups.front().packages.front());
        }
    } else {
        showPlaceholder(localized("acknowledgements.no_matches"));
        showDetail(std::nullopt);
    }
}

void AcknowledgementsWindowController::select(const Acknowledgements::Package& package) {
    const auto& all = model_->rows();
    const auto it = std::find(all.begin(), all.end(), AcknowledgementsRow(package));
    if (it == all.end()) return;
    const QModelIndex index = model_->index(static_cast<int>(it - all.begin()));
    {
        const QSignalBlocker block(tableView_->selectionModel());
        tableView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    tableView_->viewport()->update();
    const QRect rect = tableView_->visualRect(index);
    if (!tableView_->viewport()->rect().contains(rect))
        tableView_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    showDetail(package);
}

void AcknowledgementsWindowController::selectionDidChange() {
    const auto indexes = tableView_->selectionModel()->selectedIndexes();
    if (indexes.size() != 1) return;
    const int row = indexes.front().row();
    const auto& all = model_->rows();
    if (row < 0 || static_cast<std::size_t>(row) >= all.size()) return;
    if (const auto* package =
            std::get_if<Acknowledgements::Package>(&all[static_cast<std::size_t>(row)]))
        showDetail(*package);
}

void AcknowledgementsWindowController::showDetail(
    const std::optional<Acknowledgements::Package>& package) {
    const bool same = package == selected_;
    selected_ = package;
    detail_->setVisible(package.has_value());
    if (!package || !data_) return;

    nameLabel_->setText(package->name);
    QString licenseLine = data_->licenseTitle(package->licenses);
    if (package->licenses.join(QStringLiteral(" AND ")) != package->declared &&
        !package->declared.isEmpty()) {
        licenseLine += QStringLiteral(" (") + package->declared + u')';
    }
    const QString detailText =
        package->version.isEmpty()
            ? licenseLine
            : localizedFormat("acknowledgements.detail %@ %@", {package->version, licenseLine});
    // At most three lines; the rest is cut at the tail.
    const QFontMetrics metrics(detailLabel_->font());
    detailLabel_->setMaximumHeight(metrics.lineSpacing() * 3 + 2);
    detailLabel_->setText(detailText);
    detailLabel_->setToolTip(detailText);

    sourceButton_->setVisible(package->url.has_value());
    sourceButton_->setToolTip(package->url ? package->url->toString(QUrl::FullyEncoded)
                                           : QString());
    sourceButton_->setAccessibleName(
        localizedFormat("a11y.acknowledgements.source %@", {package->name}));

    if (same) return;
    QStringList parts;
    parts.reserve(package->texts.size());
    for (const QString& t : package->texts) parts.append(Acknowledgements::reflow(t));
    textView_->setPlainText(parts.join(QStringLiteral("\n\n\n")));
    QTextCursor start(textView_->document());
    textView_->setTextCursor(start);
    textView_->verticalScrollBar()->setValue(0);
}

void AcknowledgementsWindowController::openSource() {
    if (!selected_ || !selected_->url) return;
    (void)Workspace::open(*selected_->url, Workspace::Https);
}

void AcknowledgementsWindowController::textChanged() {
    applyFonts();
    model_->layoutChanged();
    if (selected_) select(*selected_);
}

void AcknowledgementsWindowController::windowWillClose() {
    if (loadCancelled_) loadCancelled_->store(true);
    if (gCurrent == this) {
        gCurrent = nullptr;
        deleteLater();
    }
}

void AcknowledgementsWindowController::showFindBar() {
    findBar_->show();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
}

void AcknowledgementsWindowController::findNext(bool backwards, bool incremental) {
    const QString needle = findField_->text();
    if (needle.isEmpty()) return;
    QTextCursor cursor = textView_->textCursor();
    // Typing searches again from where the current match starts.
    if (incremental) cursor.setPosition(cursor.selectionStart());
    QTextDocument::FindFlags flags;
    if (backwards) flags |= QTextDocument::FindBackward;
    QTextCursor found = textView_->document()->find(needle, cursor, flags);
    if (found.isNull()) {
        QTextCursor wrap(textView_->document());
        if (backwards) wrap.movePosition(QTextCursor::End);
        found = textView_->document()->find(needle, wrap, flags);
    }
    if (!found.isNull()) {
        textView_->setTextCursor(found);
        textView_->ensureCursorVisible();
    }
}

}  // namespace fm::ui

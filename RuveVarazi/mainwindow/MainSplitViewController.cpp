#include "mainwindow/MainSplitViewController.h"

#include <QAction>
#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QWindow>

#include <cmath>

#include "kit/Accessibility.h"
#include "kit/OpaqueDividerSplitView.h"
#include "Shared/FetchButton.h"
#include "mainwindow/Columns.h"
#include "mainwindow/SyncStatusController.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "theme/Icons.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {

namespace {

constexpr int kSidebar = 0, kList = 1, kReader = 2;
// QSplitter's saved-state marker and version.
constexpr qint32 kSplitterMagic = 0xff;

// A saved state of exactly our three columns, all with a width.
bool validSplitterState(const QByteArray& state) {
    QDataStream stream(state);
    stream.setVersion(QDataStream::Qt_5_0);
    qint32 marker = 0, version = 0;
    QList<int> sizes;
    stream >> marker >> version >> sizes;
    if (stream.status() != QDataStream::Ok || marker != kSplitterMagic || version != 1) return false;
    if (sizes.size() != 3) return false;
    for (int s : sizes) {
        if (s <= 0) return false;
    }
    return true;
}

std::function<Qt::MouseButtons()>& mouseButtonsProvider() {
    static std::function<Qt::MouseButtons()> provider;
    return provider;
}

Qt::MouseButtons heldButtons() {
    return mouseButtonsProvider() ? mouseButtonsProvider()() : QGuiApplication::mouseButtons();
}

}  // namespace

void MainSplitViewController::setMouseButtonsProvider(std::function<Qt::MouseButtons()> provider) {
    mouseButtonsProvider() = std::move(provider);
}

MainSplitViewController::MainSplitViewController(std::optional<QString> columnsAutosaveName, UserDefaults& defaults,
                                                 Clock& clock, QWidget* parent)
    : QWidget(parent), columnsAutosaveName_(std::move(columnsAutosaveName)), defaults_(defaults), clock_(clock) {
    split_ = new OpaqueDividerSplitView(Qt::Horizontal, this);
    split_->setHandleWidth(1);
    split_->setChildrenCollapsible(false);
    sidebar_ = new StandInSidebar;
    list_ = new StandInList;
    reader_ = new StandInReader;
    split_->addWidget(sidebar_);
    split_->addWidget(list_);
    split_->addWidget(reader_);
    // The reader takes size changes first, the sidebar last.
    split_->setStretchFactor(kSidebar, 0);
    split_->setStretchFactor(kList, 1);
    split_->setStretchFactor(kReader, 3);
    split_->setPositionConstraint([this](int handle, int proposed) {
        if (handle != 1 || railForced_) return proposed;
        return ColumnMetrics::current().snapSidebar(proposed, hasWindow());
    });
    split_->onHandlePress = [this](int handle) {
        if (handle != 1 || railForced_ || isDraggingDivider_) return;
        isDraggingDivider_ = true;
        updateSidebarLimits();
    };
    split_->onHandleRelease = [this](int handle) {
        if (handle != 1 || !isDraggingDivider_) return;
        isDraggingDivider_ = false;
        syncSidebarMode();
        updateSidebarLimits();
    };
    connect(split_, &QSplitter::splitterMoved, this, [this] { columnsDidResize(); });
    applyColumnMinimums();
    NotificationCenter::shared().addObserver(TextScaling::kTextDidChange, this, [this](const Notification&) { textChanged(); });
    updateKeyViewLoop();
    status_ = new SyncStatusController(sidebar_, list_, defaults_, NotificationCenter::shared(), this);
}

MainSplitViewController::~MainSplitViewController() {
    startupTimer_.cancel();
    screenTimer_.cancel();
}

QToolBar* MainSplitViewController::makeToolbar() {
    if (toolbar_) return toolbar_;
    toolbar_ = new QToolBar;
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    newMessage_ = toolbar_->addAction(localized("toolbar.new_message"));
    newMessage_->setEnabled(false);  // composing comes with the composer
    getMail_ = toolbar_->addAction(localized("toolbar.get_mail"));
    connect(getMail_, &QAction::triggered, this, [] {
        if (MailFetchSource* fetch = MailFetchSource::shared()) fetch->fetchAll();
    });
    separator_ = toolbar_->addSeparator();
    // Symbols in the theme's icon colour, again after every colour change.
    auto tint = [this] {
        if (auto pix = Icons::tintedSymbol("square.and.pencil", 16, FontWeight::regular, ThemeToken::icon)) {
            newMessage_->setIcon(QIcon(*pix));
        }
        if (auto pix = Icons::tintedSymbol("arrow.clockwise", 16, FontWeight::regular, ThemeToken::icon)) {
            getMail_->setIcon(QIcon(*pix));
        }
    };
    tint();
    NotificationCenter::shared().addObserver(Theme::kColorsDidChange, toolbar_, [tint](const Notification&) { tint(); });
    NotificationCenter::shared().addObserver(TextScaling::kTextDidChange, toolbar_, [tint](const Notification&) { tint(); });
    updateToolbarForMode();
    return toolbar_;
}

void MainSplitViewController::applyColumnMinimums() {
    const ColumnMetrics m = ColumnMetrics::current();
    updateSidebarLimits();
    list_->setMinimumWidth(m.listMinimum());
    reader_->setMinimumWidth(m.readerMinimum());
}

void MainSplitViewController::updateSidebarLimits() {
    const ColumnMetrics m = ColumnMetrics::current();
    const int r = m.railWidth(hasWindow());
    int minimum = 0, maximum = 0;
    if (isDraggingDivider_) {
        minimum = r;
        maximum = m.sidebarMaximum();
    } else if (isSidebarRail_) {
        minimum = maximum = r;
    } else {
        minimum = m.fullMinimum();
        maximum = m.sidebarMaximum();
    }
    if (minimum > sidebar_->maximumWidth()) {
        sidebar_->setMaximumWidth(maximum);
        sidebar_->setMinimumWidth(minimum);
    } else {
        sidebar_->setMinimumWidth(minimum);
        sidebar_->setMaximumWidth(maximum);
    }
}

int MainSplitViewController::sidebarWidth() const { return split_->sizes().value(kSidebar); }

void MainSplitViewController::moveSidebarDivider(int position) {
    QList<int> sizes = split_->sizes();
    if (sizes.size() < 3) return;
    const int total = sizes[0] + sizes[1] + sizes[2];
    const int delta = position - sizes[0];
    sizes[0] = position;
    // The reader gives or takes the difference first, then the list.
    sizes[2] -= delta;
    const int readerMin = reader_->isHidden() ? 0 : reader_->minimumWidth();
    if (sizes[2] < readerMin && !reader_->isHidden()) {
        sizes[1] -= readerMin - sizes[2];
        sizes[2] = readerMin;
    }
    (void)total;
    split_->setSizes(sizes);
    columnsDidResize();
}

QString MainSplitViewController::railPreferenceKey() const {
    return columnsAutosaveName_ ? *columnsAutosaveName_ + " Rail" : QString();
}

void MainSplitViewController::columnsDidResize() {
    syncSidebarMode();
    saveColumns();
}

void MainSplitViewController::saveColumns() {
    if (!columnsAutosaveName_ || !restoredSidebar_ || autosaveSuspended_) return;
    defaults_.set(*columnsAutosaveName_, split_->saveState());
}

bool MainSplitViewController::restoreColumns() {
    if (!columnsAutosaveName_) return false;
    const auto state = defaults_.data(*columnsAutosaveName_);
    if (!state || !validSplitterState(*state)) return false;
    return split_->restoreState(*state);
}

void MainSplitViewController::syncSidebarMode() {
    if (isSyncingSidebar_) return;
    isSyncingSidebar_ = true;
    const ColumnMetrics m = ColumnMetrics::current();
    const double w = sidebarWidth();
    if (w > 0) {
        const double t = m.railThreshold(hasWindow());
        if (w >= t) lastFullSidebarWidth_ = w;
        const bool rail = w < t;
        if (rail != isSidebarRail_) {
            isSidebarRail_ = rail;
            sidebar_->setRail(rail);
            if (!railForced_) {
                prefersRail_ = rail;
                if (restoredSidebar_ && columnsAutosaveName_) defaults_.set(railPreferenceKey(), rail);
            }
            updateKeyViewLoop();
            if (!isDraggingDivider_) updateSidebarLimits();
        }
        if (restoredSidebar_ && !snapPending_) {
            const int target = m.settleSidebar(w, hasWindow());
            if (std::abs(target - w) > 0.5) {
                snapPending_ = true;
                QPointer<MainSplitViewController> self(this);
                QMetaObject::invokeMethod(
                    this,
                    [self] {
                        if (!self) return;
                        self->snapPending_ = false;
                        // A held button means a drag: its release syncs again.
                        if (heldButtons() != Qt::NoButton) return;
                        const double now = self->sidebarWidth();
                        const int target = ColumnMetrics::current().settleSidebar(now, self->hasWindow());
                        if (std::abs(target - now) > 0.5) self->moveSidebarDivider(target);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    isSyncingSidebar_ = false;
}

void MainSplitViewController::setSidebarRail(bool rail) {
    if (!rail && railForced_) return;
    const ColumnMetrics m = ColumnMetrics::current();
    const int full = std::max(lastFullSidebarWidth_ ? static_cast<int>(std::lround(*lastFullSidebarWidth_)) : m.fullDefault(),
                              m.fullMinimum());
    const bool wasDragging = isDraggingDivider_;
    isDraggingDivider_ = true;
    updateSidebarLimits();
    moveSidebarDivider(rail ? m.railWidth(hasWindow()) : full);
    isDraggingDivider_ = wasDragging;
    syncSidebarMode();
    updateSidebarLimits();
}

void MainSplitViewController::restoreSidebarIfNeeded() {
    if (restoredSidebar_ || !hasWindow()) return;
    applyColumnMinimums();
    const bool restored = restoreColumns();
    if (!restored) {
        // Defaults: sidebar 16 %, list 30 %, the reader the rest.
        const int total = std::max(width(), 1280);
        const ColumnMetrics m = ColumnMetrics::current();
        const int sidebar = std::clamp(static_cast<int>(total * 0.16), m.fullMinimum(), m.sidebarMaximum());
        const int list = std::max(static_cast<int>(total * 0.3), m.listMinimum());
        split_->setSizes({sidebar, list, std::max(total - sidebar - list - 2, m.readerMinimum())});
    }
    if (columnsAutosaveName_) {
        prefersRail_ = defaults_.boolValue(railPreferenceKey()).value_or(false);
        restoredSidebar_ = true;
        if (prefersRail_) {
            setSidebarRail(true);
            return;
        }
    } else {
        prefersRail_ = false;
        restoredSidebar_ = true;
    }
    if (sidebarWidth() < ColumnMetrics::current().fullMinimum()) setSidebarRail(false);
    else syncSidebarMode();
}

void MainSplitViewController::updateKeyViewLoop() {
    chain_.clear();
    for (QWidget* w : sidebar_->keyViews()) chain_.push_back(w);
    auto readerPart = [&] {
        if (reader_->showsBackButton()) chain_.push_back(reader_->backButton());
        for (QWidget* w : reader_->keyViews()) chain_.push_back(w);
    };
    if (singlePane_ == SinglePane::reader) {
        readerPart();
    } else if (singlePane_ == SinglePane::list) {
        for (QWidget* w : list_->keyViews()) chain_.push_back(w);
    } else {
        for (QWidget* w : list_->keyViews()) chain_.push_back(w);
        readerPart();
    }
    // Qt's focus chain is a ring: Tab after the last view reaches the first.
    for (std::size_t i = 1; i < chain_.size(); ++i) QWidget::setTabOrder(chain_[i - 1], chain_[i]);
}

void MainSplitViewController::updateToolbarForMode() {
    reader_->setShowsBackButton(singlePane_ == SinglePane::reader);
    if (separator_) separator_->setVisible(columnFit_ != ColumnFit::single);
    if (toolbar_) reader_->setToolbarItemsWidth(0);
}

// Screen fit.

void MainSplitViewController::fitColumnsToScreen() {
    if (!hasWindow()) return;
    QWidget* win = window();
    QScreen* screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
    std::optional<QRect> area;
    if (screen) area = win->isFullScreen() ? screen->geometry() : screen->availableGeometry();
    const ColumnMetrics m = ColumnMetrics::current();
    const int d = split_->handleWidth();
    const ColumnFit fit = m.fitFor(area ? std::optional<int>(area->width()) : std::nullopt, d);
    int minW = m.minimumWidth(fit, d), minH = m.minimumHeight();
    if (area) {
        minW = std::min(minW, area->width());
        minH = std::min(minH, area->height());
    }
    const bool tighter = static_cast<int>(columnFit_) < static_cast<int>(fit);
    if (tighter) applyColumnFit(fit);
    win->setMinimumSize(minW, minH);
    if (!win->isFullScreen()) {
        const QRect fitted = ColumnMetrics::fittedFrame(win->geometry(), area, minW, minH);
        if (fitted != win->geometry()) win->setGeometry(fitted);
    }
    if (!tighter) applyColumnFit(fit);
    win->setMinimumSize(minW, minH);
}

void MainSplitViewController::applyColumnFit(ColumnFit fit) {
    columnFit_ = fit;
    if (fit != ColumnFit::full) {
        if (!railForced_) {
            railForced_ = true;
            if (!isSidebarRail_) setSidebarRail(true);
        }
    } else if (railForced_) {
        railForced_ = false;
        if (!prefersRail_) setSidebarRail(false);
    }
    applyColumnMinimums();
    if (fit != ColumnFit::single) {
        if (singlePane_) leaveSinglePane();
    } else if (!singlePane_) {
        enterSinglePane();
    }
    updateKeyViewLoop();
    updateToolbarForMode();
}

void MainSplitViewController::enterSinglePane() {
    const SinglePane keep = reader_->containsFocus() ? SinglePane::reader : SinglePane::list;
    if (!autosaveSuspended_ && columnsAutosaveName_) {
        suspendedColumns_ = std::make_pair(split_->sizes().value(kSidebar), split_->sizes().value(kList));
    }
    autosaveSuspended_ = true;
    (keep == SinglePane::reader ? static_cast<QWidget*>(list_) : static_cast<QWidget*>(reader_))->hide();
    singlePane_ = keep;
}

void MainSplitViewController::leaveSinglePane() {
    if (!singlePane_) return;
    singlePane_.reset();
    list_->show();
    reader_->show();
    autosaveSuspended_ = false;
    if (suspendedColumns_ && suspendedColumns_->first > 0 && suspendedColumns_->second > 0) {
        auto [sidebar, list] = *suspendedColumns_;
        // Widths remembered under a forced rail would bring the rail back
        // (and record it as the user's choice): keep the full sidebar that
        // leaving the forced rail just restored.
        if (sidebar < ColumnMetrics::current().railThreshold(hasWindow()) && !isSidebarRail_) sidebar = sidebarWidth();
        QList<int> sizes = split_->sizes();
        const int total = sizes[0] + sizes[1] + sizes[2];
        split_->setSizes({sidebar, list, std::max(1, total - sidebar - list)});
    }
    suspendedColumns_.reset();
    syncSidebarMode();
}

void MainSplitViewController::showSinglePane(SinglePane pane) {
    if (!singlePane_ || singlePane_ == pane) return;
    singlePane_ = pane;
    (pane == SinglePane::list ? static_cast<QWidget*>(reader_) : static_cast<QWidget*>(list_))->hide();
    (pane == SinglePane::list ? static_cast<QWidget*>(list_) : static_cast<QWidget*>(reader_))->show();
    updateKeyViewLoop();
    updateToolbarForMode();
    if (pane == SinglePane::list) list_->focusTable();
    else reader_->focusBody();
}

void MainSplitViewController::textChanged() {
    fitColumnsToScreen();
    applyColumnMinimums();
    if (isSidebarRail_) moveSidebarDivider(ColumnMetrics::current().railWidth(hasWindow()));
}

void MainSplitViewController::observeScreenIfNeeded() {
    if (observesScreen_ || !hasWindow() || !window()->windowHandle()) return;
    observesScreen_ = true;
    connect(window()->windowHandle(), &QWindow::screenChanged, this, [this] { screenChanged(); });
    auto watch = [this](QScreen* s) {
        connect(s, &QScreen::availableGeometryChanged, this, [this] { screenChanged(); });
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
        watch(s);
        screenChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { screenChanged(); });
}

// One fit per burst of changes, and only once no mouse button is held (a
// window dragged to another screen is refitted after it is let go).
void MainSplitViewController::screenChanged() {
    if (screenFitPending_) return;
    screenFitPending_ = true;
    screenTimer_ = clock_.singleShot(Clock::Duration::zero(), this, [this] { screenFitPoll(); });
}

void MainSplitViewController::screenFitPoll() {
    if (heldButtons() != Qt::NoButton) {
        screenTimer_ = clock_.singleShot(std::chrono::milliseconds(200), this, [this] { screenFitPoll(); });
        return;
    }
    screenFitPending_ = false;
    fitColumnsToScreen();
}

// Start-up wait.

void MainSplitViewController::beginStartupWait(Clock::Duration after, StartupProgress::Phase phase) {
    waitingForCore_ = true;
    startupPhase_ = phase;
    startupTimer_.cancel();
    startupTimer_ = clock_.singleShot(after, this, [this] { showStartupIndicator(); });
}

void MainSplitViewController::showStartupIndicator() {
    if (!waitingForCore_ || startupIndicator_) return;
    auto* indicator = new StartupIndicatorView(startupPhase_, this);
    indicator->setGeometry(rect());
    indicator->show();
    indicator->raise();
    indicator->setSpinnerAnimating(true);
    startupIndicator_ = indicator;
    Accessibility::announce(StartupIndicatorView::title(startupPhase_), Accessibility::Medium);
}

void MainSplitViewController::setStartupPhase(StartupProgress::Phase phase) {
    if (phase == startupPhase_) return;
    startupPhase_ = phase;
    if (startupIndicator_ && waitingForCore_) {
        // The indicator announces the changed phase itself while spinning.
        startupIndicator_->setPhase(phase);
    }
}

void MainSplitViewController::endStartupWait() {
    waitingForCore_ = false;
    startupTimer_.cancel();
    if (startupIndicator_) {
        startupIndicator_->setSpinnerAnimating(false);
        startupIndicator_->deleteLater();
        startupIndicator_->hide();
        startupIndicator_ = nullptr;
    }
}

void MainSplitViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restoreSidebarIfNeeded();
    observeScreenIfNeeded();
    fitColumnsToScreen();
}

void MainSplitViewController::resizeEvent(QResizeEvent* event) {
    split_->setGeometry(rect());
    if (startupIndicator_) startupIndicator_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace fm::ui

namespace fm::ui {

// Searching and the outbox column come with their own columns; until then
// neither is ever shown.
bool MainSplitViewController::handles(const QString& id) const {
    return id == "toggleSidebarRail:" || id == "showSingleList:" || id == "showSingleMessage:";
}

bool MainSplitViewController::validate(const QString& id, QAction&) {
    if (id == "toggleSidebarRail:") return !railForced_;
    if (id == "showSingleList:") return singlePane_ == SinglePane::reader;
    if (id == "showSingleMessage:") return singlePane_ == SinglePane::list && list_->hasSelectedRow();
    return true;
}

void MainSplitViewController::perform(const QString& id, QObject*) {
    if (id == "toggleSidebarRail:") toggleSidebarRail();
    else if (id == "showSingleList:") showSinglePane(SinglePane::list);
    else if (id == "showSingleMessage:") showSinglePane(SinglePane::reader);
}

ActionResponder* MainSplitViewController::supplementalTarget(const QString& id) {
    if (listRoutedActions().contains(id)) return list_;
    return nullptr;
}

}  // namespace fm::ui

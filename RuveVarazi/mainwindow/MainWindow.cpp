#include "mainwindow/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>

#include "mainwindow/ActionRouting.h"
#include "mainwindow/ColumnMetrics.h"
#include "mainwindow/MainSplitViewController.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "theme/TextScaling.h"

namespace fm::ui {

QSize MainWindow::minimumSizeForTextScale() {
    const ColumnMetrics m = ColumnMetrics::current();
    return {m.windowMinimumWidth(), m.minimumHeight()};
}

MainWindow::MainWindow(std::optional<QString> frameAutosaveName, std::optional<QString> columnsAutosaveName,
                       UserDefaults& defaults, Clock& clock)
    : frameAutosaveName_(std::move(frameAutosaveName)), defaults_(defaults) {
    // Without a frame name the columns are not saved either.
    split_ = new MainSplitViewController(frameAutosaveName_ ? columnsAutosaveName : std::nullopt, defaults, clock);
    ActionRouter::shared().setWindowController(this, split_);
    setCentralWidget(split_);
    setWindowTitle(localized("app.name"));
    setMinimumSize(minimumSizeForTextScale());
    addToolBar(Qt::TopToolBarArea, split_->makeToolbar());
    bool restored = false;
    if (frameAutosaveName_) {
        if (const auto frame = defaults_.data(*frameAutosaveName_)) restored = restoreGeometry(*frame);
    }
    if (!restored) {
        resize(kDefaultWidth, kDefaultHeight);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(kDefaultWidth / 2, kDefaultHeight / 2));
        }
    }
    TextScaling::addWindow(this);
    restoring_ = false;
}

void MainWindow::saveFrame() {
    if (frameAutosaveName_ && !restoring_) defaults_.set(*frameAutosaveName_, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    event->ignore();
    hide();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible()) saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) saveFrame();
}

}  // namespace fm::ui

// The app's one mail window: its frame is saved under "MainWindow" in the
// defaults (QMainWindow::saveGeometry; on Wayland only the size comes back),
// its content is the main split view controller, its minimum size follows
// the text size, and closing it only hides it (quitting is the app's).
//
// Main thread.
#pragma once

#include <QMainWindow>

#include <optional>

#include "platform/Clock.h"

namespace fm::ui {

class MainSplitViewController;
class UserDefaults;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 820;

    MainWindow(std::optional<QString> frameAutosaveName, std::optional<QString> columnsAutosaveName,
               UserDefaults& defaults, Clock& clock = Clock::shared());

    MainSplitViewController* split() const { return split_; }
    // Minimum size at the current text scale: 900 damped once, 560 twice.
    static QSize minimumSizeForTextScale();
    void saveFrame();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::optional<QString> frameAutosaveName_;
    UserDefaults& defaults_;
    MainSplitViewController* split_;
    bool restoring_ = true;
};

}  // namespace fm::ui

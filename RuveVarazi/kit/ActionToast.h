// The chip that confirms an action over a content area; for undoable actions
// it carries an undo button and an optional countdown ring. Its host adds it
// as a child and places it. `show` replaces text, undo action, ring and
// timer; only the newest timer hides it. Delays run on the platform Clock.
//
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/Clock.h"

class QLabel;
class QPushButton;

namespace fm::ui {

class UndoRing;

class ActionToast : public QWidget {
    Q_OBJECT

  public:
    explicit ActionToast(QWidget* parent = nullptr, Clock& clock = Clock::shared());

    void show(const QString& message, std::function<void()> onUndo, bool showsRing, double seconds);
    // Gives keyboard focus back when it is inside the toast, then hides.
    void returnFocus();
    void undo();

    void setReturnFocusTo(QWidget* widget) { returnFocusTo_ = widget; }
    QPushButton* undoButton() const { return undoButton_; }
    QLabel* label() const { return label_; }
    UndoRing* ring() const { return ring_; }
    // The display time the current toast got (after the screen-reader minimum).
    double displaySeconds() const { return displaySeconds_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void restyle();

    Clock& clock_;
    QLabel* label_;
    QPushButton* undoButton_;
    UndoRing* ring_;
    std::function<void()> onUndo_;
    Clock::Timer hideTimer_;
    QPointer<QWidget> returnFocusTo_;
    double displaySeconds_ = 0;
};

}  // namespace fm::ui

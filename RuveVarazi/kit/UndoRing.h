// The toast's countdown: a faint full circle (alpha 0.25) with a circle over
// it that drains linearly to nothing while an undo offer runs out. It drains
// only when both animation switches allow it, reduce motion is off and the
// duration is positive; otherwise, and after a cancel, it shows full.
//
// Main thread.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace fm::ui {

class UserDefaults;

class UndoRing : public QWidget {
    Q_OBJECT

  public:
    explicit UndoRing(QWidget* parent = nullptr);

    // `defaults` and `reduceMotion` default to the app's; tests pass theirs.
    void start(double seconds);
    void cancel();

    // 1 is full, 0 empty.
    double progress() const { return progress_; }
    const QVariantAnimation& animation() const { return animation_; }
    bool isDraining() const { return animation_.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override;
    // The inset circle's radius at the current size.
    double radius() const;

    static void setDefaults(UserDefaults* defaults);
    static void setReduceMotion(std::optional<bool> reduceMotion);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QVariantAnimation animation_;
    double progress_ = 1;
};

}  // namespace fm::ui

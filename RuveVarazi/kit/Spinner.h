// The app's painted activity spinner: twelve spokes in `secondaryText`
// whose brightness runs round once a second. Square; the spokes scale with
// the side. Not an accessibility element; hidden while stopped when asked.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace fm::ui {

class Spinner : public QWidget {
  public:
    explicit Spinner(int side, QWidget* parent = nullptr);

    bool animating() const { return animation_.state() == QAbstractAnimation::Running; }
    void setAnimating(bool on);
    // With this set, a stopped spinner hides itself and a started one shows.
    void setHiddenWhenStopped(bool hidden);
    void setSide(int side);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVariantAnimation animation_;
    bool hiddenWhenStopped_ = false;
};

}  // namespace fm::ui

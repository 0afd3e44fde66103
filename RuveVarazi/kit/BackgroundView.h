// A plain widget filled with one theme colour, read at paint time so it
// follows theme and appearance changes.
#pragma once

#include <QPainter>
#include <QWidget>

#include "theme/Theme.h"

namespace fm::ui {

class BackgroundView : public QWidget {
  public:
    explicit BackgroundView(ThemeToken color, QWidget* parent = nullptr)
        : QWidget(parent), color_(color) {}
    ThemeToken color() const { return color_; }
    void setColor(ThemeToken color) {
        color_ = color;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::color(color_));
    }

  private:
    ThemeToken color_;
};

}  // namespace fm::ui

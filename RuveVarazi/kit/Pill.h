// The app's standard small push button: rounded, painted by itself, with a
// short title, an optional leading symbol or a trailing chevron, hover and
// pressed fills from the theme, a focus ring, a height that follows the text
// size, and a hit area at least 28 points high (at text scale 1).
//
// The widget keeps a transparent margin around the pill body for its focus
// ring, which stands outside the body.
//
// Main thread.
#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

#include "kit/ControlFill.h"
#include "theme/ThemeModel.h"

namespace fm::ui {

class Pill : public QAbstractButton {
    Q_OBJECT

  public:
    enum class Style { standard, selected, plain, prominent, outlined };
    enum class Interaction { normal, hovering, pressed, disabled };

    // Room for the focus ring on every side of the body.
    static constexpr int kRingMargin = 4;

    explicit Pill(const QString& title, Style style = Style::standard, std::optional<double> designHeight = std::nullopt,
                  std::optional<QString> symbol = std::nullopt, bool chevron = false, QWidget* parent = nullptr);

    Style style() const { return style_; }
    void setStyle(Style style) { style_ = style; }
    ControlFill::Surface surface() const { return surface_; }
    void setSurface(ControlFill::Surface surface) { surface_ = surface; }
    void setAccessibilityPrefix(std::optional<QString> prefix) { prefix_ = std::move(prefix); }
    void setOnClick(std::function<void(Pill*)> onClick) { onClick_ = std::move(onClick); }
    void setMaximumPillWidth(std::optional<int> width);
    std::optional<int> maximumPillWidth() const { return maximumWidth_; }

    // Restyles after a change of style, prefix or title.
    void updateAppearance();

    double scaledHeight() const;
    double minimumHitHeight() const;
    QRect bodyRect() const;
    Interaction interaction() const;
    // Fill, border (none: 0 width) and text colour for the current state.
    QColor fillColor() const;
    std::optional<QColor> borderColor() const;
    ThemeToken textToken() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    Style style_;
    ControlFill::Surface surface_ = ControlFill::Surface::window;
    std::optional<QString> prefix_;
    std::function<void(Pill*)> onClick_;
    std::optional<int> maximumWidth_;
    std::optional<double> designHeight_;
    std::optional<QString> symbol_;
    bool chevron_ = false;
    bool hovering_ = false;
};

}  // namespace fm::ui

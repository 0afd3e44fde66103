// The inline strip that says content is unavailable: a failure with title,
// optional reason and retry button, or the compact offline notice. Hidden
// for the other content states. A changed failure is announced once (never
// the same description twice in a row) and, with a screen reader, moves the
// keyboard focus to the retry button.
//
// Main thread.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "kit/ContentState.h"

class QLabel;

namespace fm::ui {

class Pill;

class Banner : public QWidget {
    Q_OBJECT

  public:
    explicit Banner(QWidget* parent = nullptr);

    void show(const ContentState& state);
    // No state: hidden, last announcement forgotten, label removed.
    void clear();
    void updateContent();

    const std::optional<ContentState>& state() const { return state_; }
    void setOnRetry(std::function<void()> onRetry) { onRetry_ = std::move(onRetry); }
    void setOffersRetry(bool offers) { offersRetry_ = offers; }
    void setAnnouncer(std::function<void(const QString&)> announcer) { announcer_ = std::move(announcer); }
    void setMovesFocus(std::function<bool()> movesFocus) { movesFocus_ = std::move(movesFocus); }

    Pill* retryButton() const { return retryButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* reasonLabel() const { return reasonLabel_; }
    QLabel* iconView() const { return iconView_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateWrapping(int width) const;

    std::optional<ContentState> state_;
    std::function<void()> onRetry_;
    bool offersRetry_ = true;
    std::function<void(const QString&)> announcer_;
    std::function<bool()> movesFocus_;
    QLabel* iconView_;
    QLabel* titleLabel_;
    QLabel* reasonLabel_;
    Pill* retryButton_;
    std::optional<QString> lastAnnounced_;
    mutable int labelWidth_ = -1;
};

}  // namespace fm::ui

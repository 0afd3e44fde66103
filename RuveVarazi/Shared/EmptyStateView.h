// The centred column shown where a list or pane has nothing to show: art
// (a symbol image or a view handed in), a one-line title, a wrapping detail
// and an optional pill button. `listEmptyContent` picks the ready-made
// content of a list view.
//
// Main thread.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "Shared/MailModel.h"
#include "kit/ContentState.h"

class QLabel;
class QVBoxLayout;

namespace fm::ui {

class Pill;

// The outbox, invoices and invoice-review keys have their own contents;
// every other key shows the plain list content.
EmptyStateContent listEmptyContent(const ViewKey& key);

class EmptyStateView : public QWidget {
    Q_OBJECT

  public:
    explicit EmptyStateView(EmptyStateContent content, QWidget* art = nullptr,
                            QWidget* parent = nullptr);

    const EmptyStateContent& content() const { return content_; }
    // A different value re-applies the texts; an equal one does nothing.
    void setContent(const EmptyStateContent& content);
    void setButton(const std::optional<QString>& title, std::function<void()> action = {});
    void applyTextStyle();
    double fitWidth() const { return fitWidth_; }
    void setFitWidth(double width);

    QWidget* art() const { return art_; }
    QLabel* symbol() const { return symbol_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    Pill* button() const { return button_; }
    // The detail's wrap width and the symbol's point size now in use.
    double wrapWidth() const { return wrapWidth_; }
    int symbolPointSize() const { return symbolPointSize_; }
    int applyCount() const { return applyCount_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void applyContent();
    void updateWrapping();
    void fitDetailHeight();

    QWidget* art_;
    QLabel* symbol_ = nullptr;
    QLabel* titleLabel_;
    QLabel* detailLabel_;
    Pill* button_;
    QVBoxLayout* layout_;
    std::function<void()> buttonAction_;
    EmptyStateContent content_;
    double fitWidth_ = 300;
    double wrapWidth_ = -1;
    int symbolPointSize_ = 0;
    int applyCount_ = 0;
};

// The illustrated empty inbox: the mascot's slot beside a painted letterbox,
// above the inbox texts, with a short appear animation.
class EmptyInboxView : public QWidget {
    Q_OBJECT

  public:
    enum class Paint { shadow, post, body, outline, slot, flagArm, flag };

    explicit EmptyInboxView(QWidget* parent = nullptr);

    EmptyStateView* state() const { return state_; }
    QWidget* mascot() const { return mascot_; }
    void setFitWidth(double width);
    // Plays the appear animation when the switches and reduce motion allow.
    void animateAppearance();
    bool isAnimatingAppearance() const;
    QSize artSize() const;
    // The colour each part is painted in now.
    static QColor color(Paint paint);

  private:
    void applyArtSize();

    QWidget* mascot_;
    EmptyStateView* state_;
    class Appear;
    Appear* appear_;
};

}  // namespace fm::ui

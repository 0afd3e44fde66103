// The placeholder a list or the reader shows in place of its content: a
// delayed loading row (spinner and text), the empty-state column, or the
// error/offline banner, chosen by one `ContentState`.
//
// Main thread.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "kit/ContentState.h"
#include "platform/Clock.h"

class QHBoxLayout;
class QLabel;

namespace fm::ui {

class Banner;
class EmptyStateView;
class Spinner;

class ContentStateView : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kLoadingDelay{150};

    explicit ContentStateView(QWidget* art = nullptr, Clock& clock = Clock::shared(),
                              QWidget* parent = nullptr);
    ~ContentStateView() override;

    void apply(const std::optional<ContentState>& state);
    void applyTextStyle();

    const std::optional<ContentState>& state() const { return state_; }
    std::function<void()> onRetry;  // kept for the owner; the view does not call it

    EmptyStateView* emptyView() const { return empty_; }
    Banner* banner() const { return banner_; }
    QWidget* loadingRow() const { return loadingRow_; }
    QLabel* loadingLabel() const { return loadingLabel_; }
    Spinner* spinner() const { return spinner_; }
    bool revealPending() const { return revealPending_; }

  private:
    void startLoading();
    void reveal();
    void updateVisibility();
    void cancelReveal();

    Clock& clock_;
    std::optional<ContentState> state_;
    EmptyStateView* empty_;
    Banner* banner_;
    Spinner* spinner_;
    QLabel* loadingLabel_;
    QWidget* loadingRow_;
    QHBoxLayout* loadingLayout_;
    Clock::Timer loadingTask_;
    bool revealPending_ = false;
};

}  // namespace fm::ui

// What the start-up is doing while the store opens (loading, or migrating),
// the timing log of its phases, and the view the main window shows over its
// content meanwhile.
//
// setPhase may be called from any thread; onChange runs on the main thread
// and always gets the latest phase.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <mutex>

#include "platform/Clock.h"

namespace fm::ui {

class StartupProgress {
  public:
    enum class Phase { loading, migrating };

    static StartupProgress& shared();

    Phase phase() const;
    void setPhase(Phase phase);
    // Main thread.
    void setOnChange(std::function<void(Phase)> onChange);

    // Logs "start phase <name>: <ms> ms <note>" in "startup"; answers the
    // milliseconds since `since` on the platform clock.
    static double logPhase(const QString& name, Clock::Duration since, const QString& note,
                           Clock& clock = Clock::shared());

  private:
    mutable std::mutex mutex_;
    Phase phase_ = Phase::loading;  // guarded by mutex_
    std::function<void(Phase)> onChange_;
};

class Spinner;

class StartupIndicatorView : public QWidget {
    Q_OBJECT

  public:
    explicit StartupIndicatorView(StartupProgress::Phase phase, QWidget* parent = nullptr);

    static QString title(StartupProgress::Phase phase);

    StartupProgress::Phase phase() const { return phase_; }
    void setPhase(StartupProgress::Phase phase);
    bool spinnerAnimating() const;
    void setSpinnerAnimating(bool animating);

    QLabel* label() const { return label_; }
    QWidget* content() const { return content_; }
    QWidget* spinner() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutContent();

    StartupProgress::Phase phase_;
    QWidget* content_;
    Spinner* spinner_;
    QLabel* label_;
    int gap_ = 14;
};

}  // namespace fm::ui

// Drives Qt's animation clock by hand: installed, it replaces the timer so
// a test moves every running QVariantAnimation to a chosen moment without
// sleeping. Uninstalled (and Qt's own driver back) when destroyed.
#pragma once

#include <QAbstractAnimation>
#include <QCoreApplication>

namespace fm::testing {

class ManualAnimationDriver final : public QAnimationDriver {
  public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }

    qint64 elapsed() const override { return elapsed_; }
    // Moves the clock on by `ms` and lets every running animation catch up.
    void advanceBy(qint64 ms) {
        // Animations started since the last tick begin at a tick of their
        // own, at the current time, before the clock moves.
        for (int i = 0; i < 2; ++i) {
            QCoreApplication::processEvents();
            advance();
        }
        elapsed_ += ms;
        advance();
    }

  private:
    qint64 elapsed_ = 0;
};

}  // namespace fm::testing

// The interface layer's time source: "now" on the boot clock (it keeps
// counting while the machine sleeps) and single-shot timers for every delay
// the views wait out. The app uses SystemClock; tests install a ManualClock and
// advance it instead of sleeping.
//
// Main thread only, except `now()`, which any thread may call.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fm::ui {

class Clock {
  public:
    using Duration = std::chrono::nanoseconds;

    // A scheduled single shot. Copies share the one timer; dropping every copy
    // leaves the timer running (use cancel()).
    class Timer {
      public:
        Timer() = default;
        void cancel();
        bool isActive() const;

        struct State;
        explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

      private:
        std::shared_ptr<State> state_;
    };

    virtual ~Clock() = default;

    // Time since boot, sleep included.
    virtual Duration now() const = 0;
    // Runs `fn` once after `delay` on the main thread, unless cancelled first
    // or `context` (when given) is gone by then. A negative delay counts as zero.
    virtual Timer singleShot(Duration delay, QObject* context, std::function<void()> fn) = 0;

    // The clock every view uses: a SystemClock unless a test installed another.
    static Clock& shared();
    // Installs `clock` (not owned; nullptr restores the system clock).
    static void setShared(Clock* clock);

    static double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
};

struct Clock::Timer::State {
    QPointer<QObject> context;
    bool bound = false;  // a context was given; its loss cancels the timer
    std::function<void()> fn;
    bool active = true;
    Duration deadline{};
    std::uint64_t order = 0;
};

class SystemClock final : public Clock {
  public:
    Duration now() const override;
    Timer singleShot(Duration delay, QObject* context, std::function<void()> fn) override;
};

// A clock that moves only when told. Timers fire during advance(), in deadline
// order (ties in the order they were scheduled), each seeing now() at its own
// deadline; timers scheduled by a firing timer run in the same advance when
// they fall due within it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(Duration start = std::chrono::seconds(1000)) : now_(start) {}

    Duration now() const override { return now_; }
    Timer singleShot(Duration delay, QObject* context, std::function<void()> fn) override;

    void advance(Duration by);
    // Timers still waiting (cancelled ones excluded).
    std::size_t pendingTimers() const;

  private:
    Duration now_;
    std::uint64_t nextOrder_ = 0;
    std::vector<std::shared_ptr<Timer::State>> timers_;
};

}  // namespace fm::ui

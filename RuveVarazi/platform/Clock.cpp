#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace fm::ui {

namespace {

Clock* installed = nullptr;

}  // namespace

void Clock::Timer::cancel() {
    if (state_) {
        state_->active = false;
        state_->fn = nullptr;
    }
}

bool Clock::Timer::isActive() const { return state_ && state_->active; }

Clock& Clock::shared() {
    static SystemClock system;
    return installed ? *installed : system;
}

void Clock::setShared(Clock* clock) { installed = clock; }

Clock::Duration SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Clock::Timer SystemClock::singleShot(Duration delay, QObject* context, std::function<void()> fn) {
    auto state = std::make_shared<Timer::State>();
    state->context = context;
    state->bound = context != nullptr;
    state->fn = std::move(fn);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    // The QTimer belongs to the context, so it dies with it; the state decides
    // whether a cancelled timer still runs.
    QObject* owner = context ? context : QCoreApplication::instance();
    QTimer::singleShot(ms, Qt::PreciseTimer, owner, [state] {
        if (!state->active) return;
        state->active = false;
        auto fn = std::move(state->fn);
        state->fn = nullptr;
        if (fn) fn();
    });
    return Timer(state);
}

Clock::Timer ManualClock::singleShot(Duration delay, QObject* context, std::function<void()> fn) {
    auto state = std::make_shared<Timer::State>();
    state->context = context;
    state->bound = context != nullptr;
    state->fn = std::move(fn);
    state->deadline = now_ + std::max(delay, Duration::zero());
    state->order = nextOrder_++;
    timers_.push_back(state);
    return Timer(state);
}

void ManualClock::advance(Duration by) {
    const Duration end = now_ + std::max(by, Duration::zero());
    for (;;) {
        std::erase_if(timers_, [](const auto& t) { return !t->active || (t->bound && !t->context); });
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return a->deadline != b->deadline ? a->deadline < b->deadline : a->order < b->order;
        });
        if (next == timers_.end() || (*next)->deadline > end) break;
        auto state = *next;
        timers_.erase(next);
        now_ = std::max(now_, state->deadline);
        state->active = false;
        auto fn = std::move(state->fn);
        state->fn = nullptr;
        if (fn) fn();
    }
    now_ = end;
}

std::size_t ManualClock::pendingTimers() const {
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) {
        return t->active && (!t->bound || t->context);
    }));
}

}  // namespace fm::ui

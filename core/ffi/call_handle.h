// The caller's side of an asynchronous core call: the completion that answers
// it and the CallHandle through which the caller may stop waiting.
//
// A completion is called exactly once. CallHandle::cancel() drops it without
// calling it; the work itself always runs to its end, since a caller that
// stops waiting never stops the work.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace fm::ffi {

namespace detail {

class CompletionSlotBase {
  public:
    virtual ~CompletionSlotBase() = default;
    // Drops the completion if it has not been called yet.
    virtual void drop() = 0;
};

// Holds one completion until it is delivered or dropped, whichever comes
// first; every later delivery is ignored. Any thread may deliver or drop.
template <typename R>
class CompletionSlot final : public CompletionSlotBase {
  public:
    explicit CompletionSlot(std::move_only_function<void(R)> fn) : fn_(std::move(fn)) {}

    void deliver(R result) {
        auto fn = take();
        if (!fn) return;
        try {
            fn(std::move(result));
        } catch (const std::exception& e) {
            // Nobody waits for a completion's own failure; say so once and go on.
            std::fprintf(stderr, "veravode: completion failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "veravode: completion failed\n");
        }
    }

    void drop() override {
        auto fn = take();
        // Destroyed here, outside the lock: its captures may run arbitrary code.
    }

  private:
    std::move_only_function<void(R)> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(fn_, nullptr);
    }

    std::mutex mutex_;
    std::move_only_function<void(R)> fn_;  // guarded by mutex_
};

}  // namespace detail

class CallHandle {
  public:
    CallHandle() = default;
    explicit CallHandle(std::shared_ptr<detail::CompletionSlotBase> slot)
        : slot_(std::move(slot)) {}

    // Drops the completion unless it has already been called; the work runs on
    // and its answer is discarded. A completion already running is not waited
    // for. Calling it again, or on an empty handle, does nothing.
    void cancel() {
        if (slot_) slot_->drop();
    }

  private:
    std::shared_ptr<detail::CompletionSlotBase> slot_;
};

}  // namespace fm::ffi

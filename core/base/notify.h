// A notification with one stored permit, for waking a sleeping worker (the
// search indexer, the storage cleanup task).
//
//   fm::Notify wake;
//   wake.notify_one();              // any thread
//   co_await wake.async_wait();     // in the worker
//
// notify_one() wakes the longest-waiting waiter, or, when nobody waits,
// stores one permit (at most one: more calls while a permit is stored change
// nothing) that the next wait consumes at once. notify_waiters() wakes every
// waiter that is waiting at that moment and stores no permit.
//
// Any thread may call any member. A Notify is neither copied nor moved; share
// it by reference or inside a shared state. Destroying it completes every
// pending wait with Closed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/channel_error.h"
#include "base/channel_wait.h"

namespace fm {

class Notify {
  public:
    Notify();
    ~Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify_one();
    void notify_waiters();

    // Blocks until notified (or a stored permit is there), consuming the
    // permit. Never call it on a thread that runs an io_context.
    ChannelResult<void> wait();

    template <typename Rep, typename Period>
    ChannelResult<void> wait_for(std::chrono::duration<Rep, Period> timeout) {
        return wait_until(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }
    ChannelResult<void> wait_until(std::chrono::steady_clock::time_point deadline);

    // Consumes a stored permit if there is one.
    bool try_acquire();

    // As wait(), completing with ChannelResult<void> on the token's executor.
    template <typename Token = channel_detail::DefaultToken>
    auto async_wait(Token&& token = {}) {
        auto state = state_;
        auto poll = [state](const channel_detail::WaitNode* node) { return state->poll(node); };
        return channel_detail::async_wait<ChannelResult<void>>(state, std::move(poll),
                                                               std::forward<Token>(token));
    }

  private:
    struct State final : channel_detail::ChannelCore {
        bool permit = false;  // guarded by mutex
        bool closed = false;  // guarded by mutex
        // Channel mutex held. A waiter woken with a permit keeps it even if
        // its timed wait ran out meanwhile.
        std::optional<ChannelResult<void>> poll(const channel_detail::WaitNode* node);
        // A waiter handed the permit by notify_one() was cancelled before it
        // ran: the permit goes to the next waiter, or is stored. A wake by
        // notify_waiters() is not passed on; it stores no permit.
        void give_back_locked(const channel_detail::WaitNode& node,
                              channel_detail::ReadyList& ready) override;
    };

    ChannelResult<void> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::shared_ptr<State> state_;
};

}  // namespace fm

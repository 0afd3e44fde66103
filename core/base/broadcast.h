// A bounded multi-producer, multi-consumer broadcast channel: every receiver
// sees every value sent after it subscribed, in order, as long as it keeps
// up. The store announces its committed changes through it.
//
//   auto [tx, rx] = fm::broadcast<Event>(256);
//   tx.send(event);                          // never blocks
//   auto rx2 = tx.subscribe();               // sees values sent from now on
//   auto r = co_await rx.async_receive();    // value, Lagged(n) or Closed
//
// The channel keeps the last `capacity` values. A receiver that falls further
// behind has missed the older ones: its next receive answers Lagged(n) once,
// with n the number it missed, and the one after that continues with the
// oldest value still kept. Values stay until they are overwritten, so a
// channel holds at most `capacity` of them.
//
// Senders are copyable (each copy counts as a sender); when the last one is
// dropped, receivers read what is left and then get Closed. send() with no
// receiver drops the value and answers Closed; it never waits for a slow
// receiver. Receivers are move-only. Each handle is used by one thread at a
// time; handles of one channel may be used from any threads. Sending copies
// nothing: each receiver copies the value it reads, on its own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/channel_error.h"
#include "base/channel_wait.h"

namespace fm {

template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;

namespace channel_detail {

template <typename T>
struct BroadcastState final : ChannelCore {
    explicit BroadcastState(std::size_t capacity) : ring(capacity) {}

    // All fields guarded by mutex.
    std::vector<std::optional<T>> ring;  // value at position p sits in ring[p % size]
    std::uint64_t tail = 0;              // position of the next value sent
    std::size_t senders = 0;
    std::size_t receivers = 0;

    std::uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }
};

// One receiver's cursor. Shared with its pending async wait, so the wait
// stays valid whatever happens to the handle.
template <typename T>
struct BroadcastCursor {
    BroadcastCursor(std::shared_ptr<BroadcastState<T>> s, std::uint64_t n)
        : state(std::move(s)), next(n) {}
    ~BroadcastCursor() {
        std::lock_guard lock(state->mutex);
        --state->receivers;
    }
    BroadcastCursor(const BroadcastCursor&) = delete;
    BroadcastCursor& operator=(const BroadcastCursor&) = delete;

    // Channel mutex held.
    std::optional<ChannelResult<T>> poll() {
        const std::uint64_t oldest = state->oldest();
        if (next < oldest) {
            const std::uint64_t missed = oldest - next;
            next = oldest;
            return ChannelResult<T>(std::unexpect, ChannelError::lagged(missed));
        }
        if (next < state->tail) {
            ChannelResult<T> r(*state->ring[next % state->ring.size()]);
            ++next;
            return r;
        }
        if (state->senders == 0) return ChannelResult<T>(std::unexpect, ChannelError::closed());
        return std::nullopt;
    }

    std::shared_ptr<BroadcastState<T>> state;
    std::uint64_t next;  // guarded by the channel mutex
};

}  // namespace channel_detail

// A capacity of 0 is taken as 1.
template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity);

template <typename T>
class BroadcastSender {
  public:
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() { release(); }

    // Sends to every current receiver and answers how many there are.
    // Closed (value dropped) when there is none.
    ChannelResult<std::size_t> send(T value) {
        if (!state_) return std::unexpected(ChannelError::closed());
        std::optional<T> overwritten;  // destroyed after the mutex is released
        channel_detail::ReadyList ready;
        std::size_t receivers = 0;
        {
            std::lock_guard lock(state_->mutex);
            receivers = state_->receivers;
            if (receivers == 0) return std::unexpected(ChannelError::closed());
            auto& slot = state_->ring[state_->tail % state_->ring.size()];
            overwritten = std::move(slot);
            slot.emplace(std::move(value));
            ++state_->tail;
            state_->waiters.wake_all(ready);
        }
        ready.finish();
        return receivers;
    }

    // A new receiver that sees the values sent from now on.
    BroadcastReceiver<T> subscribe() const;

    std::size_t receiver_count() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

  private:
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t);
    explicit BroadcastSender(std::shared_ptr<channel_detail::BroadcastState<T>> s)
        : state_(std::move(s)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    void release() {
        if (!state_) return;
        channel_detail::ReadyList ready;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->waiters.wake_all(ready);
        }
        ready.finish();
        state_.reset();
    }

    std::shared_ptr<channel_detail::BroadcastState<T>> state_;
};

template <typename T>
class BroadcastReceiver {
  public:
    BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;

    // Blocks until a value, Lagged(n) or Closed. Never call it on a thread
    // that runs an io_context.
    ChannelResult<T> receive() { return wait(std::nullopt); }

    template <typename Rep, typename Period>
    ChannelResult<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        return wait(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }
    ChannelResult<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        return wait(deadline);
    }

    // A value, Lagged(n) or Closed if one is due now, else Empty.
    ChannelResult<T> try_receive() {
        if (!cursor_) return std::unexpected(ChannelError::closed());
        std::lock_guard lock(cursor_->state->mutex);
        if (auto r = cursor_->poll()) return std::move(*r);
        return std::unexpected(ChannelError::empty());
    }

    // Completes with ChannelResult<T> on the token's executor. One receive at
    // a time per receiver.
    template <typename Token = channel_detail::DefaultToken>
    auto async_receive(Token&& token = {}) {
        auto cursor = cursor_;
        if (!cursor) cursor = closed_cursor();
        auto poll = [cursor](const channel_detail::WaitNode*) { return cursor->poll(); };
        return channel_detail::async_wait<ChannelResult<T>>(cursor->state, std::move(poll),
                                                            std::forward<Token>(token));
    }

    // A further receiver of the same channel starting at the next value sent.
    BroadcastReceiver resubscribe() const {
        if (!cursor_) return BroadcastReceiver(closed_cursor());
        return subscribe_to(cursor_->state);
    }

  private:
    friend class BroadcastSender<T>;
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast<T>(std::size_t);
    explicit BroadcastReceiver(std::shared_ptr<channel_detail::BroadcastCursor<T>> c)
        : cursor_(std::move(c)) {}

    static BroadcastReceiver subscribe_to(
        const std::shared_ptr<channel_detail::BroadcastState<T>>& state) {
        std::uint64_t tail;
        {
            std::lock_guard lock(state->mutex);
            ++state->receivers;
            tail = state->tail;
        }
        return BroadcastReceiver(std::make_shared<channel_detail::BroadcastCursor<T>>(state, tail));
    }

    static std::shared_ptr<channel_detail::BroadcastCursor<T>> closed_cursor() {
        auto state = std::make_shared<channel_detail::BroadcastState<T>>(1);
        state->receivers = 1;
        return std::make_shared<channel_detail::BroadcastCursor<T>>(state, 0);
    }

    ChannelResult<T> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        if (!cursor_) return std::unexpected(ChannelError::closed());
        auto r = channel_detail::wait_blocking(
            *cursor_->state, [this](const channel_detail::WaitNode*) { return cursor_->poll(); },
            deadline);
        if (!r) return std::unexpected(ChannelError::timeout());
        return std::move(*r);
    }

    std::shared_ptr<channel_detail::BroadcastCursor<T>> cursor_;
};

template <typename T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
    if (!state_) return BroadcastReceiver<T>(BroadcastReceiver<T>::closed_cursor());
    return BroadcastReceiver<T>::subscribe_to(state_);
}

template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
    auto state =
        std::make_shared<channel_detail::BroadcastState<T>>(std::max<std::size_t>(capacity, 1));
    BroadcastSender<T> sender(state);
    auto receiver = BroadcastReceiver<T>::subscribe_to(state);
    return {std::move(sender), std::move(receiver)};
}

}  // namespace fm

// A one-shot channel: one value, sent once, received once. Writer jobs answer
// their submitters through it; the submitter awaits the answer in a coroutine
// or blocks on it from a blocking-pool thread.
//
//   auto [tx, rx] = fm::oneshot<int>();
//   tx.send(42);                       // any thread
//   auto v = rx.receive();             // blocks: 42, or Closed
//   auto w = co_await rx.async_receive();  // in an asio::awaitable
//
// The two handles are move-only and each is used by one thread at a time;
// the two may live on different threads. Dropping the sender without sending
// gives the receiver Closed; dropping the receiver makes send() fail with
// Closed (and the value is dropped). After its value has been taken, the
// receiver answers Closed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/channel_error.h"
#include "base/channel_wait.h"

namespace fm {

template <typename T>
class OneshotSender;
template <typename T>
class OneshotReceiver;

namespace channel_detail {

template <typename T>
struct OneshotState final : ChannelCore {
    std::optional<T> value;  // all fields guarded by mutex
    bool sender_gone = false;
    bool receiver_gone = false;
    bool taken = false;

    std::optional<ChannelResult<T>> poll() {
        if (value) {
            ChannelResult<T> r(std::move(*value));
            value.reset();
            taken = true;
            return r;
        }
        if (sender_gone || taken) return ChannelResult<T>(std::unexpect, ChannelError::closed());
        return std::nullopt;
    }
};

}  // namespace channel_detail

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <typename T>
class OneshotSender {
  public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Hands the value to the receiver. Closed when the receiver is gone or a
    // value was already sent through this sender.
    ChannelResult<void> send(T value) {
        if (!state_) return std::unexpected(ChannelError::closed());
        auto state = std::move(state_);
        channel_detail::ReadyList ready;
        {
            std::lock_guard lock(state->mutex);
            state->sender_gone = true;
            if (state->receiver_gone) return std::unexpected(ChannelError::closed());
            state->value.emplace(std::move(value));
            state->waiters.wake_all(ready);
        }
        ready.finish();
        return {};
    }

    // Whether the receiver has been dropped (a send would fail).
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

  private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotSender(std::shared_ptr<channel_detail::OneshotState<T>> s)
        : state_(std::move(s)) {}

    void release() {
        if (!state_) return;
        channel_detail::ReadyList ready;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
            state_->waiters.wake_all(ready);
        }
        ready.finish();
        state_.reset();
    }

    std::shared_ptr<channel_detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
  public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { release(); }

    // Blocks until the value arrives or the sender is dropped. Never call it
    // on a thread that runs an io_context: it would stall that thread's tasks.
    ChannelResult<T> receive() { return wait(std::nullopt); }

    // As receive(), giving up with Timeout after `timeout`.
    template <typename Rep, typename Period>
    ChannelResult<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
        return wait(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }
    ChannelResult<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        return wait(deadline);
    }

    // The value if it is there, Empty if not yet, Closed if it never will be.
    ChannelResult<T> try_receive() {
        if (!state_) return std::unexpected(ChannelError::closed());
        std::lock_guard lock(state_->mutex);
        if (auto r = state_->poll()) return std::move(*r);
        return std::unexpected(ChannelError::empty());
    }

    // Completes with ChannelResult<T> on the token's executor; with the
    // default token: `ChannelResult<T> r = co_await rx.async_receive();`.
    // The receiver must stay alive until the wait completes.
    template <typename Token = channel_detail::DefaultToken>
    auto async_receive(Token&& token = {}) {
        auto state = state_;
        if (!state) state = closed_state();
        auto poll = [state](const channel_detail::WaitNode*) { return state->poll(); };
        return channel_detail::async_wait<ChannelResult<T>>(state, std::move(poll),
                                                            std::forward<Token>(token));
    }

  private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotReceiver(std::shared_ptr<channel_detail::OneshotState<T>> s)
        : state_(std::move(s)) {}

    static std::shared_ptr<channel_detail::OneshotState<T>> closed_state() {
        auto s = std::make_shared<channel_detail::OneshotState<T>>();
        s->sender_gone = true;
        return s;
    }

    ChannelResult<T> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        if (!state_) return std::unexpected(ChannelError::closed());
        auto r = channel_detail::wait_blocking(
            *state_, [this](const channel_detail::WaitNode*) { return state_->poll(); }, deadline);
        if (!r) return std::unexpected(ChannelError::timeout());
        return std::move(*r);
    }

    void release() {
        if (!state_) return;
        std::optional<T> dropped;  // destroyed after the mutex is released
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            dropped = std::move(state_->value);
            state_->value.reset();
        }
        state_.reset();
    }

    std::shared_ptr<channel_detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<channel_detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace fm

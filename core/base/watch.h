// A watch channel: one current value with a version, many receivers that
// each remember the version they saw last. Status values (sync status,
// encryption status, storage status) and value-less signals (use
// std::monostate and send_modify with a no-op) travel through it.
//
//   auto [tx, rx] = fm::watch<Status>(Status{});
//   tx.send_modify([](Status& s) { s.running = true; });  // raises the version
//   for (;;) {
//       Status now = *rx.borrow_and_update();   // copy under the read lock
//       report(now);
//       if (!co_await rx.async_changed()) break;  // Closed: the sender is gone
//   }
//
// Every send raises the version and wakes every waiting receiver, also when
// the value is equal to the old one. Changes made while a receiver is busy
// merge into one: it sees only the latest value. A new receiver (subscribe)
// counts the current value as seen.
//
// Readers copy the value under a shared lock; a send takes the exclusive
// lock. Never send on a thread that holds a Ref of the same channel.
// The sender is move-only and the one that writes; receivers are copyable
// (a copy keeps the seen version). Each handle is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/channel_error.h"
#include "base/channel_wait.h"

namespace fm {

template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;

namespace channel_detail {

template <typename T>
struct WatchState final : ChannelCore {
    template <typename... Args>
    explicit WatchState(Args&&... args) : value(std::forward<Args>(args)...) {}

    mutable std::shared_mutex value_mutex;
    T value;  // guarded by value_mutex
    // Written with both value_mutex (exclusive) and mutex held, so either
    // lock suffices to read it.
    std::uint64_t version = 0;
    bool sender_gone = false;   // guarded by mutex
    std::size_t receivers = 0;  // guarded by mutex
};

template <typename T>
struct WatchCursor {
    WatchCursor(std::shared_ptr<WatchState<T>> s, std::uint64_t v) : state(std::move(s)), seen(v) {
        std::lock_guard lock(state->mutex);
        ++state->receivers;
    }
    ~WatchCursor() {
        std::lock_guard lock(state->mutex);
        --state->receivers;
    }
    WatchCursor(const WatchCursor&) = delete;
    WatchCursor& operator=(const WatchCursor&) = delete;

    // Channel mutex held. A change not yet seen wins over a closed channel.
    std::optional<ChannelResult<void>> poll_changed() {
        if (state->version != seen) {
            seen = state->version;
            return ChannelResult<void>();
        }
        if (state->sender_gone) return ChannelResult<void>(std::unexpect, ChannelError::closed());
        return std::nullopt;
    }

    std::shared_ptr<WatchState<T>> state;
    std::uint64_t seen;  // the receiver's own; read and written under the channel mutex
};

}  // namespace channel_detail

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial);

// Read access to the current value for as long as it lives.
template <typename T>
class WatchRef {
  public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    // Whether this value was unseen by the receiver that borrowed it.
    bool has_changed() const { return changed_; }

  private:
    friend class WatchSender<T>;
    friend class WatchReceiver<T>;
    WatchRef(std::shared_lock<std::shared_mutex> lock, const T* value, bool changed)
        : lock_(std::move(lock)), value_(value), changed_(changed) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
    bool changed_;
};

template <typename T>
class WatchSender {
  public:
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { release(); }

    // Replaces the value, raises the version and wakes every receiver. The
    // value is kept also when no receiver exists.
    void send(T value) { send_replace(std::move(value)); }

    // As send(), answering the old value.
    T send_replace(T value) {
        T old = std::move(value);
        modify([&](T& current) {
            std::swap(current, old);
            return true;
        });
        return old;
    }

    // Changes the value in place under the exclusive lock, then raises the
    // version and wakes every receiver (also when nothing changed).
    template <typename F>
    void send_modify(F&& change) {
        modify([&](T& current) {
            change(current);
            return true;
        });
    }

    // As send_modify, but `change` answers whether it changed anything; only
    // then are the version raised and receivers woken. Answers that flag.
    template <typename F>
    bool send_if_modified(F&& change) {
        return modify(std::forward<F>(change));
    }

    WatchRef<T> borrow() const {
        std::shared_lock lock(state_->value_mutex);
        return WatchRef<T>(std::move(lock), &state_->value, false);
    }

    // A receiver that counts the current value as seen.
    WatchReceiver<T> subscribe() const;

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

  private:
    friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
    explicit WatchSender(std::shared_ptr<channel_detail::WatchState<T>> s) : state_(std::move(s)) {}

    template <typename F>
    bool modify(F&& change) {
        channel_detail::ReadyList ready;
        bool changed;
        {
            std::unique_lock value_lock(state_->value_mutex);
            changed = change(state_->value);
            if (!changed) return false;
            std::lock_guard lock(state_->mutex);
            ++state_->version;
            state_->waiters.wake_all(ready);
        }
        ready.finish();
        return changed;
    }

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

    std::shared_ptr<channel_detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
  public:
    WatchReceiver(const WatchReceiver& other)
        : cursor_(std::make_shared<channel_detail::WatchCursor<T>>(other.cursor_->state,
                                                                   other.seen_version())) {}
    WatchReceiver(WatchReceiver&&) noexcept = default;
    WatchReceiver& operator=(WatchReceiver other) noexcept {
        std::swap(cursor_, other.cursor_);
        return *this;
    }

    // The current value, without marking it seen.
    WatchRef<T> borrow() const {
        auto& state = *cursor_->state;
        std::shared_lock value_lock(state.value_mutex);
        std::lock_guard lock(state.mutex);
        return WatchRef<T>(std::move(value_lock), &state.value, state.version != cursor_->seen);
    }

    // The current value, marked seen.
    WatchRef<T> borrow_and_update() {
        auto& state = *cursor_->state;
        std::shared_lock value_lock(state.value_mutex);
        std::lock_guard lock(state.mutex);
        const bool changed = state.version != cursor_->seen;
        cursor_->seen = state.version;
        return WatchRef<T>(std::move(value_lock), &state.value, changed);
    }

    // Whether a value not yet seen is there; Closed once the sender is gone
    // and everything has been seen.
    ChannelResult<bool> has_changed() const {
        std::lock_guard lock(cursor_->state->mutex);
        if (cursor_->state->version != cursor_->seen) return true;
        if (cursor_->state->sender_gone) return std::unexpected(ChannelError::closed());
        return false;
    }

    // Counts the current value as seen / as not seen yet.
    void mark_seen() {
        std::lock_guard lock(cursor_->state->mutex);
        cursor_->seen = cursor_->state->version;
    }
    void mark_unseen() {
        std::lock_guard lock(cursor_->state->mutex);
        cursor_->seen = cursor_->state->version - 1;
    }

    // Blocks until a value not yet seen is there, then marks it seen.
    // Closed when the sender is gone and nothing unseen is left. Never call
    // it on a thread that runs an io_context.
    ChannelResult<void> changed() { return wait(std::nullopt); }

    template <typename Rep, typename Period>
    ChannelResult<void> changed_for(std::chrono::duration<Rep, Period> timeout) {
        return wait(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }

    // As changed(), completing with ChannelResult<void> on the token's
    // executor. One wait at a time per receiver.
    template <typename Token = channel_detail::DefaultToken>
    auto async_changed(Token&& token = {}) {
        auto cursor = cursor_;
        auto poll = [cursor](const channel_detail::WaitNode*) { return cursor->poll_changed(); };
        return channel_detail::async_wait<ChannelResult<void>>(cursor->state, std::move(poll),
                                                               std::forward<Token>(token));
    }

  private:
    friend class WatchSender<T>;
    friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
    explicit WatchReceiver(std::shared_ptr<channel_detail::WatchCursor<T>> c)
        : cursor_(std::move(c)) {}

    std::uint64_t seen_version() const {
        std::lock_guard lock(cursor_->state->mutex);
        return cursor_->seen;
    }

    ChannelResult<void> wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        auto r = channel_detail::wait_blocking(
            *cursor_->state,
            [this](const channel_detail::WaitNode*) { return cursor_->poll_changed(); }, deadline);
        if (!r) return std::unexpected(ChannelError::timeout());
        return *r;
    }

    std::shared_ptr<channel_detail::WatchCursor<T>> cursor_;
};

template <typename T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::uint64_t version;
    {
        std::lock_guard lock(state_->mutex);
        version = state_->version;
    }
    return WatchReceiver<T>(std::make_shared<channel_detail::WatchCursor<T>>(state_, version));
}

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    auto state = std::make_shared<channel_detail::WatchState<T>>(std::move(initial));
    WatchSender<T> sender(state);
    auto receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace fm

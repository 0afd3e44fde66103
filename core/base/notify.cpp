#include "base/notify.h"

namespace fm {

std::optional<ChannelResult<void>> Notify::State::poll(const channel_detail::WaitNode* node) {
    if (node != nullptr && node->signalled()) return ChannelResult<void>();
    if (permit) {
        permit = false;
        return ChannelResult<void>();
    }
    if (closed) return ChannelResult<void>(std::unexpect, ChannelError::closed());
    return std::nullopt;
}

void Notify::State::give_back_locked(const channel_detail::WaitNode& node,
                                     channel_detail::ReadyList& ready) {
    if (!node.handed_over()) return;
    if (!waiters.wake_one(ready, /*signal=*/true)) permit = true;
}

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
    channel_detail::ReadyList ready;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->waiters.wake_all(ready);
    }
    ready.finish();
}

void Notify::notify_one() {
    channel_detail::ReadyList ready;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->waiters.wake_one(ready, /*signal=*/true)) state_->permit = true;
    }
    ready.finish();
}

void Notify::notify_waiters() {
    channel_detail::ReadyList ready;
    {
        std::lock_guard lock(state_->mutex);
        state_->waiters.wake_all(ready, /*signal=*/true);
    }
    ready.finish();
}

bool Notify::try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (!state_->permit) return false;
    state_->permit = false;
    return true;
}

ChannelResult<void> Notify::wait() {
    return wait_until(std::nullopt);
}

ChannelResult<void> Notify::wait_until(std::chrono::steady_clock::time_point deadline) {
    return wait_until(std::optional(deadline));
}

ChannelResult<void> Notify::wait_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Our own reference: the wait must not touch `this` once it has ended.
    std::shared_ptr<State> state = state_;
    auto r = channel_detail::wait_blocking(
        *state, [&state](const channel_detail::WaitNode* node) { return state->poll(node); },
        deadline);
    if (!r) return std::unexpected(ChannelError::timeout());
    return *r;
}

}  // namespace fm

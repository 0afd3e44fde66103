#include "sync/account_handle.h"

#include <asio/error.hpp>

#include <algorithm>
#include <system_error>

namespace fm::sync {

// ---- AsyncLock ----

void AsyncLock::Guard::release() {
    if (!lock_) return;
    {
        std::lock_guard l(lock_->mutex_);
        lock_->held_ = false;
    }
    lock_->released_.notify_one();
    lock_.reset();
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
    std::lock_guard l(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(shared_from_this());
}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
    for (;;) {
        if (auto g = try_lock()) co_return std::move(*g);
        // A release between the try and this wait leaves a stored permit.
        auto woken = co_await released_.async_wait();
        if (!woken) throw std::system_error(asio::error::operation_aborted);
    }
}

// ---- command channel ----

namespace detail {
struct CommandQueue {
    std::mutex mutex;
    std::deque<AccountCommand> items;  // guarded by mutex
    bool senders_gone = false;         // guarded by mutex
    bool receiver_gone = false;        // guarded by mutex
    Notify ready;
};
}  // namespace detail

struct CommandSender::Token {
    explicit Token(std::shared_ptr<detail::CommandQueue> q) : queue(std::move(q)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    std::shared_ptr<detail::CommandQueue> queue;
    ~Token() {
        {
            std::lock_guard l(queue->mutex);
            queue->senders_gone = true;
        }
        queue->ready.notify_one();
    }
};

std::pair<CommandSender, CommandReceiver> command_channel() {
    auto q = std::make_shared<detail::CommandQueue>();
    CommandSender tx;
    tx.queue_ = q;
    tx.token_ = std::make_shared<CommandSender::Token>(q);
    return {std::move(tx), CommandReceiver(q)};
}

bool CommandSender::send(AccountCommand command) const {
    if (!queue_) return false;
    {
        std::lock_guard l(queue_->mutex);
        if (queue_->receiver_gone) return false;
        queue_->items.push_back(std::move(command));
    }
    queue_->ready.notify_one();
    return true;
}

bool CommandSender::is_closed() const {
    if (!queue_) return true;
    std::lock_guard l(queue_->mutex);
    return queue_->receiver_gone;
}

CommandReceiver::~CommandReceiver() {
    if (!queue_) return;
    std::deque<AccountCommand> dropped;
    {
        std::lock_guard l(queue_->mutex);
        queue_->receiver_gone = true;
        dropped.swap(queue_->items);
    }
}

std::optional<AccountCommand> CommandReceiver::try_receive() {
    std::lock_guard l(queue_->mutex);
    if (queue_->items.empty()) return std::nullopt;
    AccountCommand c = std::move(queue_->items.front());
    queue_->items.pop_front();
    return c;
}

asio::awaitable<std::optional<AccountCommand>> CommandReceiver::receive() {
    auto q = queue_;
    for (;;) {
        {
            std::lock_guard l(q->mutex);
            if (!q->items.empty()) {
                AccountCommand c = std::move(q->items.front());
                q->items.pop_front();
                co_return c;
            }
            if (q->senders_gone) co_return std::nullopt;
        }
        // Cancelled (an abort, or a losing branch of a race): nothing taken.
        auto woken = co_await q->ready.async_wait();
        if (!woken) co_return std::nullopt;
    }
}

bool CommandReceiver::has_pending() const {
    std::lock_guard l(queue_->mutex);
    return !queue_->items.empty();
}

bool CommandReceiver::is_closed() const {
    std::lock_guard l(queue_->mutex);
    return queue_->items.empty() && queue_->senders_gone;
}

// ---- AccountHandle ----

bool AccountHandle::queue_request(std::int64_t message_id) {
    std::lock_guard l(requests_mutex_);
    if (requests_closed_) return false;
    requests_.push_back(message_id);
    return true;
}

std::vector<std::int64_t> AccountHandle::take_requests() {
    std::lock_guard l(requests_mutex_);
    std::vector<std::int64_t> out(requests_.begin(), requests_.end());
    requests_.clear();
    return out;
}

std::size_t AccountHandle::request_count() const {
    std::lock_guard l(requests_mutex_);
    return requests_.size();
}

std::vector<std::int64_t> AccountHandle::close_requests() {
    std::lock_guard l(requests_mutex_);
    requests_closed_ = true;
    std::vector<std::int64_t> out(requests_.begin(), requests_.end());
    requests_.clear();
    return out;
}

std::vector<std::int64_t> AccountHandle::take_in_flight() {
    std::lock_guard l(in_flight_mutex_);
    std::vector<std::int64_t> out(in_flight_.begin(), in_flight_.end());
    in_flight_.clear();
    std::sort(out.begin(), out.end());
    return out;
}

void AccountHandle::add_in_flight(std::int64_t op_id) {
    std::lock_guard l(in_flight_mutex_);
    in_flight_.insert(op_id);
}

void AccountHandle::remove_in_flight(std::int64_t op_id) {
    std::lock_guard l(in_flight_mutex_);
    in_flight_.erase(op_id);
}

bool AccountHandle::in_flight(std::int64_t op_id) const {
    std::lock_guard l(in_flight_mutex_);
    return in_flight_.count(op_id) != 0;
}

}  // namespace fm::sync

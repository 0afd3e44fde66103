// The waiting machinery shared by the core's channels: a queue of parked
// waiters inside each channel, parked either as a blocked thread or as an
// Asio completion handler (a coroutine awaiting with asio::use_awaitable, or
// any other completion token).
//
// Model. Every channel state derives from ChannelCore: one mutex guarding the
// channel's data and its WaitQueue. A wait is a "poll" function, called with
// the mutex held, that answers the result or nothing yet. When nothing is
// there the waiter parks in the queue; a sender that changes the state takes
// waiters off the queue (wake_all, wake_one) and they poll again: a thread on
// its own condition variable, a handler on its own executor (the sender never
// runs receiver code, copies no values and never blocks on a receiver).
//
// Async waits:
//  - complete through asio::post on the handler's associated executor, never
//    inside the initiating call and never on the sender's thread;
//  - keep the executor's work count raised while parked, like Asio's own
//    operations, so io_context::run() does not return under a parked wait;
//  - honour the handler's cancellation slot (any cancellation type) and then
//    complete with ChannelError::cancelled(), also when a sender has already
//    woken the waiter and its completion is still on its way: the waiter then
//    takes nothing, so the value stays in the channel for the next receive,
//    and anything handed to that waiter alone (a notify permit) goes back to
//    the channel. The canceller (e.g. asio's `||`) discards whatever the wait
//    completes with, so a value taken here would be lost;
//  - are destroyed without being invoked when their execution context shuts
//    down (a per-context service closes its gate and takes every parked
//    handler out of its channel), so a channel outliving an io_context never
//    posts into freed memory.
//
// Lock order: a channel's mutex before a gate's mutex; nothing else is taken
// while either is held apart from Asio's own post.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/system_executor.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/channel_error.h"

#if defined(ASIO_HAS_CO_AWAIT)
#include <asio/use_awaitable.hpp>
#endif

namespace fm::channel_detail {

// The completion token async waits use when none is given: co_await in an
// asio::awaitable. Asio 1.22 enables coroutines on its own only for g++;
// other compilers need ASIO_HAS_CO_AWAIT defined, and without it callers pass
// a token explicitly.
#if defined(ASIO_HAS_CO_AWAIT)
using DefaultToken = asio::use_awaitable_t<>;
#else
struct NoDefaultToken {};
using DefaultToken = NoDefaultToken;
#endif

class ReadyList;

// One parked waiter. Lives in exactly one WaitQueue while `queued`.
class WaitNode {
  public:
    virtual ~WaitNode() = default;

    bool queued() const { return queued_; }
    // Set by a channel that signals this waiter as it wakes it (a notify
    // permit or a wake of every waiter); read by the waiter's poll.
    bool signalled() const { return signalled_; }
    // Signalled by wake_one: the waiter alone holds what it was handed, and
    // must give it back if it declines it.
    bool handed_over() const { return handed_over_; }

  protected:
    // Called under the channel mutex right after the node left the queue.
    virtual void on_woken_locked(ReadyList& ready) = 0;

  private:
    friend class WaitQueue;
    WaitNode* prev_ = nullptr;
    WaitNode* next_ = nullptr;
    bool queued_ = false;
    bool signalled_ = false;
    bool handed_over_ = false;
};

// FIFO of parked waiters; guarded by the owning channel's mutex.
class WaitQueue {
  public:
    bool empty() const { return head_ == nullptr; }

    void push(WaitNode* node) {
        node->prev_ = tail_;
        node->next_ = nullptr;
        if (tail_ != nullptr) {
            tail_->next_ = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        node->queued_ = true;
        node->signalled_ = false;
        node->handed_over_ = false;
    }

    // No effect on a node that is not queued.
    void remove(WaitNode* node) {
        if (!node->queued_) return;
        (node->prev_ != nullptr ? node->prev_->next_ : head_) = node->next_;
        (node->next_ != nullptr ? node->next_->prev_ : tail_) = node->prev_;
        node->prev_ = node->next_ = nullptr;
        node->queued_ = false;
    }

    // Wakes every parked waiter; `signal` marks each as signalled, none as
    // handed over (a waiter that declines such a wake gives nothing back).
    void wake_all(ReadyList& ready, bool signal = false) {
        while (head_ != nullptr) wake(head_, ready, signal, false);
    }

    // Wakes the longest-waiting waiter; false when none is parked. `signal`
    // hands it a permit for it alone.
    bool wake_one(ReadyList& ready, bool signal = false) {
        if (head_ == nullptr) return false;
        wake(head_, ready, signal, signal);
        return true;
    }

  private:
    void wake(WaitNode* node, ReadyList& ready, bool signal, bool handed_over) {
        remove(node);
        node->signalled_ = signal;
        node->handed_over_ = handed_over;
        node->on_woken_locked(ready);
    }

    WaitNode* head_ = nullptr;
    WaitNode* tail_ = nullptr;
};

// The part every channel state shares: its mutex and its parked waiters.
class ChannelCore {
  public:
    virtual ~ChannelCore() = default;

    // Channel mutex held. A woken waiter declines what it was woken for (its
    // wait was cancelled before it ran): a channel that handed it something
    // for it alone takes that back here, so no other waiter misses it.
    virtual void give_back_locked(const WaitNode& /*node*/, ReadyList& /*ready*/) {}

    std::mutex mutex;
    WaitQueue waiters;
};

class AsyncWaitBase;

// Async waiters taken off a queue under the channel mutex, resumed by
// finish() once the mutex is released.
class ReadyList {
  public:
    ReadyList() = default;
    ReadyList(const ReadyList&) = delete;
    ReadyList& operator=(const ReadyList&) = delete;
    ~ReadyList() { finish(); }

    void push(std::shared_ptr<AsyncWaitBase> node);
    // Resumes the waiters in the order they were woken. Call with no channel
    // mutex held.
    void finish();

  private:
    std::shared_ptr<AsyncWaitBase> head_;
    AsyncWaitBase* tail_ = nullptr;
};

// A thread blocked in a channel; lives on that thread's stack.
class ThreadWaitNode final : public WaitNode {
  public:
    std::condition_variable cv;

  private:
    // Notified under the channel mutex: once the mutex is released the
    // waiting thread may return and destroy this node.
    void on_woken_locked(ReadyList&) override { cv.notify_one(); }
};

// One per execution context (through WaitService): the set of handlers parked
// for that context, closed when the context shuts down.
class WaitGate {
  public:
    std::mutex mutex;
    bool open = true;               // guarded by mutex
    AsyncWaitBase* head = nullptr;  // nodes whose handler is still parked; guarded by mutex

    // Destroys every parked handler without invoking it.
    void close();
};

class WaitService : public asio::execution_context::service {
  public:
    inline static asio::execution_context::id id;

    explicit WaitService(asio::execution_context& context)
        : asio::execution_context::service(context), gate_(std::make_shared<WaitGate>()) {}

    const std::shared_ptr<WaitGate>& gate() const { return gate_; }

  private:
    void shutdown() override { gate_->close(); }
    std::shared_ptr<WaitGate> gate_;
};

// A parked async wait. Owned through shared_ptr: by its queue entry while
// parked (self_), by the ReadyList or the posted completion afterwards.
class AsyncWaitBase : public WaitNode, public std::enable_shared_from_this<AsyncWaitBase> {
  public:
    AsyncWaitBase(std::shared_ptr<ChannelCore> core, std::shared_ptr<WaitGate> gate)
        : core_(std::move(core)), gate_(std::move(gate)) {}
    ~AsyncWaitBase() override {
        std::lock_guard g(gate_->mutex);
        if (in_gate_) gate_unlink();
    }

    // Parks the node (channel mutex held by the caller). False when the
    // execution context has shut down; the caller then drops the handler.
    bool park_locked() {
        {
            std::lock_guard g(gate_->mutex);
            if (!gate_->open) return false;
            gate_link();
        }
        core_->waiters.push(this);
        self_ = shared_from_this();
        return true;
    }

    // Removes the node from its channel's queue and completes it with
    // "cancelled". When a sender has woken it first, its pending completion
    // answers "cancelled" instead of polling.
    void cancel() {
        std::shared_ptr<AsyncWaitBase> keep;
        {
            std::lock_guard lock(core_->mutex);
            if (!queued()) {
                cancel_requested_ = true;
                return;
            }
            core_->waiters.remove(this);
            keep = std::move(self_);
        }
        std::lock_guard g(gate_->mutex);
        if (!in_gate_) return;
        gate_unlink();
        post_cancelled_locked();
    }

    // After a wake: completes on the handler's executor with a fresh poll.
    void resume() {
        std::lock_guard g(gate_->mutex);
        if (!in_gate_) return;
        gate_unlink();
        post_poll_locked();
    }

    // Drops the handler of a wait that could not park (its context has shut
    // down). No mutex held.
    void discard() { destroy_handler(); }

    // Context shut down: out of the queue, handler destroyed uninvoked.
    void abandon() {
        std::shared_ptr<AsyncWaitBase> keep;
        {
            std::lock_guard lock(core_->mutex);
            core_->waiters.remove(this);
            keep = std::move(self_);
        }
        destroy_handler();
    }

  protected:
    // Gate mutex held; the handler is the caller's alone from here on.
    virtual void post_poll_locked() = 0;
    virtual void post_cancelled_locked() = 0;
    virtual void destroy_handler() = 0;

    // Puts a woken node back in its queue when its poll found nothing
    // (channel mutex held). False when the context has shut down.
    template <typename Restore>
    bool repark_locked(Restore&& restore) {
        std::lock_guard g(gate_->mutex);
        if (!gate_->open) return false;
        restore();
        gate_link();
        core_->waiters.push(this);
        self_ = shared_from_this();
        return true;
    }

    std::shared_ptr<ChannelCore> core_;
    bool cancel_requested_ = false;  // guarded by the channel mutex

  private:
    friend class ReadyList;
    friend class WaitGate;

    void on_woken_locked(ReadyList& ready) override { ready.push(std::move(self_)); }

    void gate_link() {
        gate_prev_ = nullptr;
        gate_next_ = gate_->head;
        if (gate_->head != nullptr) gate_->head->gate_prev_ = this;
        gate_->head = this;
        in_gate_ = true;
    }
    void gate_unlink() {
        (gate_prev_ != nullptr ? gate_prev_->gate_next_ : gate_->head) = gate_next_;
        if (gate_next_ != nullptr) gate_next_->gate_prev_ = gate_prev_;
        gate_prev_ = gate_next_ = nullptr;
        in_gate_ = false;
    }

    std::shared_ptr<WaitGate> gate_;
    std::shared_ptr<AsyncWaitBase> self_;        // guarded by the channel mutex
    std::shared_ptr<AsyncWaitBase> ready_next_;  // link in a ReadyList
    AsyncWaitBase* gate_prev_ = nullptr;         // guarded by the gate mutex
    AsyncWaitBase* gate_next_ = nullptr;
    bool in_gate_ = false;  // the handler is parked; guarded by the gate mutex
};

inline void ReadyList::push(std::shared_ptr<AsyncWaitBase> node) {
    AsyncWaitBase* raw = node.get();
    if (tail_ != nullptr) {
        tail_->ready_next_ = std::move(node);
    } else {
        head_ = std::move(node);
    }
    tail_ = raw;
}

inline void ReadyList::finish() {
    tail_ = nullptr;
    while (head_) {
        std::shared_ptr<AsyncWaitBase> node = std::move(head_);
        head_ = std::move(node->ready_next_);
        node->resume();
    }
}

inline void WaitGate::close() {
    std::shared_ptr<AsyncWaitBase> taken;  // chained through ready_next_
    {
        std::lock_guard g(mutex);
        open = false;
        while (head != nullptr) {
            AsyncWaitBase* node = head;
            node->gate_unlink();
            // A node being destroyed elsewhere has no handler left to drop.
            if (auto owned = node->weak_from_this().lock()) {
                owned->ready_next_ = std::move(taken);
                taken = std::move(owned);
            }
        }
    }
    while (taken) {
        std::shared_ptr<AsyncWaitBase> node = std::move(taken);
        taken = std::move(node->ready_next_);
        node->abandon();
    }
}

template <typename R>
R cancelled_result() {
    return R(std::unexpect, ChannelError::cancelled());
}

// A parked wait for one handler. Poll: std::optional<R>(const WaitNode*),
// called with the channel mutex held.
template <typename R, typename Handler, typename Poll>
class AsyncWait final : public AsyncWaitBase {
  public:
    using Executor = asio::associated_executor_t<Handler, asio::system_executor>;
    using WorkExecutor = std::decay_t<decltype(asio::prefer(
        std::declval<const Executor&>(), asio::execution::outstanding_work.tracked))>;

    AsyncWait(std::shared_ptr<ChannelCore> core, std::shared_ptr<WaitGate> gate, Poll poll,
              Handler handler, const Executor& executor)
        : AsyncWaitBase(std::move(core), std::move(gate)),
          poll_(std::move(poll)),
          handler_(std::move(handler)),
          work_(asio::prefer(executor, asio::execution::outstanding_work.tracked)) {}

    // Connects the handler's cancellation slot, if it has one. Called before
    // the node is parked: once parked, a sender may take the handler.
    void connect_cancellation() {
        slot_ = asio::get_associated_cancellation_slot(*handler_);
        if (slot_.is_connected()) slot_.template emplace<CancelHandler>(this);
    }

  private:
    struct CancelHandler {
        AsyncWaitBase* node;
        void operator()(asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) node->cancel();
        }
    };

    void post_poll_locked() override {
        auto self = std::static_pointer_cast<AsyncWait>(shared_from_this());
        asio::post(*work_, [self, h = std::move(*handler_)]() mutable {
            self->complete_with_poll(std::move(h));
        });
        handler_.reset();
        work_.reset();
    }

    void post_cancelled_locked() override {
        auto self = std::static_pointer_cast<AsyncWait>(shared_from_this());
        asio::post(*work_, [self, h = std::move(*handler_)]() mutable {
            self->slot_.clear();
            std::move(h)(cancelled_result<R>());
        });
        handler_.reset();
        work_.reset();
    }

    void destroy_handler() override {
        if (slot_.is_connected()) slot_.clear();
        handler_.reset();
        work_.reset();
    }

    // Runs on the handler's executor.
    void complete_with_poll(Handler h) {
        std::optional<R> result;
        std::optional<Handler> dropped;
        ReadyList ready;
        {
            std::lock_guard lock(core_->mutex);
            if (cancel_requested_) {
                // Cancelled after the wake: take nothing.
                core_->give_back_locked(*this, ready);
                result.emplace(cancelled_result<R>());
            } else {
                result = poll_(this);
            }
            if (!result) {
                // Woken without anything to take: wait again.
                bool parked = repark_locked([&] {
                    handler_.emplace(std::move(h));
                    work_.emplace(asio::prefer(
                        asio::get_associated_executor(*handler_, asio::system_executor()),
                        asio::execution::outstanding_work.tracked));
                });
                if (parked) return;
                dropped.emplace(std::move(h));  // context gone; destroyed unlocked
            }
        }
        ready.finish();
        if (slot_.is_connected()) slot_.clear();
        if (!result) return;
        std::move(h)(std::move(*result));
    }

    Poll poll_;
    std::optional<Handler> handler_;
    std::optional<WorkExecutor> work_;
    asio::cancellation_slot slot_;
};

// Starts an async wait on `core`: completes at once (posted) when `poll`
// answers, else parks. R is a ChannelResult.
template <typename R, typename Token, typename Poll>
auto async_wait(std::shared_ptr<ChannelCore> core, Poll poll, Token&& token) {
    return asio::async_initiate<Token, void(R)>(
        [](auto handler, std::shared_ptr<ChannelCore> core, Poll poll) {
            using Handler = decltype(handler);
            auto executor = asio::get_associated_executor(handler, asio::system_executor());
            std::optional<R> ready;
            {
                std::unique_lock lock(core->mutex);
                ready = poll(nullptr);
                if (!ready) {
                    auto& context = asio::query(executor, asio::execution::context);
                    auto gate = asio::use_service<WaitService>(context).gate();
                    auto node = std::make_shared<AsyncWait<R, Handler, Poll>>(
                        core, std::move(gate), std::move(poll), std::move(handler), executor);
                    node->connect_cancellation();
                    if (!node->park_locked()) {
                        // The context has shut down: like Asio's own operations,
                        // the handler is destroyed without being invoked.
                        lock.unlock();
                        node->discard();
                    }
                    return;
                }
            }
            asio::post(executor, [h = std::move(handler), r = std::move(*ready)]() mutable {
                std::move(h)(std::move(r));
            });
        },
        token, std::move(core), std::move(poll));
}

// Blocks the calling thread until `poll` answers, or until `deadline`.
// Answers nothing only on timeout.
template <typename Poll>
auto wait_blocking(ChannelCore& core, Poll&& poll,
                   std::optional<std::chrono::steady_clock::time_point> deadline)
    -> decltype(poll(static_cast<const WaitNode*>(nullptr))) {
    std::unique_lock lock(core.mutex);
    if (auto r = poll(nullptr)) return r;
    ThreadWaitNode node;
    for (;;) {
        core.waiters.push(&node);
        while (node.queued()) {
            if (!deadline) {
                node.cv.wait(lock);
            } else if (node.cv.wait_until(lock, *deadline) == std::cv_status::timeout &&
                       node.queued()) {
                core.waiters.remove(&node);
                return poll(&node);  // a last look: a value may have come just now
            }
        }
        if (auto r = poll(&node)) return r;
    }
}

}  // namespace fm::channel_detail

// A buffered stream of events from producer threads to one consumer. The
// producer side (EventSink) never blocks on the consumer: it appends to a
// buffer under a short private lock, dropping the oldest value when a buffer
// of the newest N is full, and posts one wake-up to the consumer's QObject
// only when the buffer goes from empty to non-empty. The consumer
// (EventStream) drains the buffer on its own thread when woken.
//
// The consumer owns the subscription: destroying or cancelling the stream
// terminates it, later values are refused, and the termination handler runs
// once (the subscriber's bookkeeping removes the producer there).
//
// EventSink may be used from any thread; an EventStream belongs to its
// consumer's thread.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fm::ui {

// What a stream keeps while its consumer has not drained it.
struct BufferPolicy {
    std::size_t newest = 0;  // 0: every value is kept

    static BufferPolicy unbounded() { return {0}; }
    static BufferPolicy keepNewest(std::size_t n) { return {n == 0 ? 1 : n}; }
};

enum class YieldResult { enqueued, droppedOldest, terminated };

template <typename T>
class EventBuffer {
  public:
    explicit EventBuffer(BufferPolicy policy) : policy_(policy) {}

    YieldResult yield(T value) {
        QPointer<QObject> receiver;
        bool wake = false;
        YieldResult result = YieldResult::enqueued;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return YieldResult::terminated;
            if (policy_.newest != 0 && values_.size() >= policy_.newest) {
                values_.pop_front();
                result = YieldResult::droppedOldest;
            }
            wake = values_.empty() && !wakePending_;
            values_.push_back(std::move(value));
            if (wake && receiver_) {
                wakePending_ = true;
                receiver = receiver_;
            } else {
                wake = false;
            }
        }
        if (wake) postWake(receiver);
        return result;
    }

    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        wakePending_ = false;
        std::vector<T> out;
        out.reserve(values_.size());
        for (auto& v : values_) out.push_back(std::move(v));
        values_.clear();
        return out;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

    bool terminated() const {
        std::lock_guard lock(mutex_);
        return terminated_;
    }

    void setReceiver(QObject* receiver, std::function<void()> ready) {
        QPointer<QObject> target;
        {
            std::lock_guard lock(mutex_);
            receiver_ = receiver;
            ready_ = std::make_shared<std::function<void()>>(std::move(ready));
            if (values_.empty() || wakePending_ || !receiver_) return;
            wakePending_ = true;
            target = receiver_;
        }
        postWake(target);
    }

    // Set once by the subscriber before the stream is handed out.
    void setOnTermination(std::function<void()> handler) {
        std::lock_guard lock(mutex_);
        onTermination_ = std::move(handler);
    }

    void terminate() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return;
            terminated_ = true;
            values_.clear();
            ready_.reset();
            handler = std::move(onTermination_);
        }
        if (handler) handler();
    }

  private:
    void postWake(const QPointer<QObject>& receiver) {
        if (!receiver) return;
        std::weak_ptr<std::function<void()>> weakReady;
        {
            std::lock_guard lock(mutex_);
            weakReady = ready_;
        }
        QMetaObject::invokeMethod(
            receiver.data(),
            [weakReady] {
                if (auto ready = weakReady.lock(); ready && *ready) (*ready)();
            },
            Qt::QueuedConnection);
    }

    mutable std::mutex mutex_;
    const BufferPolicy policy_;
    std::deque<T> values_;
    bool terminated_ = false;
    bool wakePending_ = false;  // a wake-up was posted and the consumer has not drained since
    QPointer<QObject> receiver_;
    std::shared_ptr<std::function<void()>> ready_;
    std::function<void()> onTermination_;
};

// The producer's handle.
template <typename T>
using EventSink = std::shared_ptr<EventBuffer<T>>;

// The consumer's side: move-only; destroying it ends the subscription.
template <typename T>
class EventStream {
  public:
    EventStream() = default;
    explicit EventStream(EventSink<T> buffer) : buffer_(std::move(buffer)) {}
    ~EventStream() { cancel(); }
    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            cancel();
            buffer_ = std::move(other.buffer_);
        }
        return *this;
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Calls `ready` on `receiver`'s thread whenever values wait after the
    // buffer was empty (at once, queued, when some wait already). `ready`
    // should drain; values left undrained bring no further wake-up.
    void onReady(QObject* receiver, std::function<void()> ready) {
        if (buffer_) buffer_->setReceiver(receiver, std::move(ready));
    }

    // Every value waiting, oldest first.
    std::vector<T> drain() { return buffer_ ? buffer_->drain() : std::vector<T>{}; }
    std::size_t pending() const { return buffer_ ? buffer_->size() : 0; }
    bool active() const { return buffer_ && !buffer_->terminated(); }

    // Ends the subscription; idempotent.
    void cancel() {
        if (auto b = std::exchange(buffer_, nullptr)) b->terminate();
    }

  private:
    EventSink<T> buffer_;
};

}  // namespace fm::ui

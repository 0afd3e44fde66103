// The writer channel: an unbounded multi-producer queue of WriterMessage whose
// single consumer is the writer thread. Sending never blocks; it fails only
// once the writer has closed its receiving side, and then hands the message
// back so that the submitter can answer its job itself.
//
// Any thread may send; only the writer thread receives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "store/writer_job.h"

namespace fm::store {

inline constexpr std::chrono::microseconds kSpinBeforePark{50};

class WriterChannel {
  public:
    // Queues the message; answers it back when the receiver has gone.
    std::optional<WriterMessage> send(WriterMessage message) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_closed_) return std::optional<WriterMessage>(std::move(message));
            queue_.push_back(std::move(message));
            queued_.store(queue_.size(), std::memory_order_release);
        }
        ready_.notify_one();
        return std::nullopt;
    }

    // Blocks until a message arrives. Polls briefly before parking: a job
    // that follows the last batch within microseconds (a caller submitting
    // one job after another) then skips the sleep and wake-up round trip.
    WriterMessage receive() {
        const auto spin_until = std::chrono::steady_clock::now() + kSpinBeforePark;
        do {
            if (queued_.load(std::memory_order_acquire) != 0) {
                if (auto m = try_receive()) return std::move(*m);
            }
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < spin_until);
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        WriterMessage m = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        return m;
    }

    std::optional<WriterMessage> try_receive() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        WriterMessage m = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        return m;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

    // The writer is gone: later sends fail. Messages still queued are handed
    // to the caller, which answers or drops them.
    std::deque<WriterMessage> close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        queued_.store(0, std::memory_order_release);
        return std::exchange(queue_, {});
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WriterMessage> queue_;     // guarded by mutex_
    bool receiver_closed_ = false;        // guarded by mutex_
    std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
};

}  // namespace fm::store

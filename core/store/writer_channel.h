// The writer channel: an unbounded multi-producer queue of WriterMessage whose
// single consumer is the writer thread. Sending never blocks; it fails only
// once the writer has closed its receiving side, and then hands the message
// back so that the submitter can answer its job itself.
//
// Any thread may send; only the writer thread receives.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "store/writer_job.h"

namespace fm::store {

class WriterChannel {
public:
    // Queues the message; answers it back when the receiver has gone.
    std::optional<WriterMessage> send(WriterMessage message) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_closed_) return std::optional<WriterMessage>(std::move(message));
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
        return std::nullopt;
    }

    // Blocks until a message arrives.
    WriterMessage receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        WriterMessage m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }

    std::optional<WriterMessage> try_receive() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        WriterMessage m = std::move(queue_.front());
        queue_.pop_front();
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
        return std::exchange(queue_, {});
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WriterMessage> queue_;  // guarded by mutex_
    bool receiver_closed_ = false;      // guarded by mutex_
};

}  // namespace fm::store

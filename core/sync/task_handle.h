// The join handle of a task the sync engine spawns: whether it has
// finished, a way to abort it, and a wait for its end. A coroutine aborted
// this way is cancelled at its next cancellable wait (timers, sockets, the
// core's channels), unwinds, and counts as finished.
//
// Any thread may use a handle; copies refer to the same task.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace fm::sync {

class TaskHandle {
  public:
    TaskHandle() = default;
    bool valid() const { return state_ != nullptr; }
    // True once the task's body has returned or unwound.
    bool finished() const;
    // Asks the task to stop at its next cancellable wait; returns at once.
    void abort() const;
    // Waits until the task has finished.
    asio::awaitable<void> join() const;
    // Blocks the calling thread (never a runtime thread) until the task has
    // finished or the timeout passed; true when it finished.
    bool wait_finished_for(std::chrono::milliseconds timeout) const;

  private:
    struct State;
    friend TaskHandle spawn_task(asio::any_io_executor executor, asio::awaitable<void> body);
    std::shared_ptr<State> state_;
};

// Starts `body` on a strand of its own over `executor`. An exception escaping
// the body is written to standard error ("veravode: ...") and ends it.
TaskHandle spawn_task(asio::any_io_executor executor, asio::awaitable<void> body);

}  // namespace fm::sync

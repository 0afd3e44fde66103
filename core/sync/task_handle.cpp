#include "sync/task_handle.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "base/notify.h"

namespace fm::sync {

struct TaskHandle::State {
    explicit State(asio::any_io_executor ex) : strand(std::move(ex)) {}
    asio::any_io_executor strand;
    asio::cancellation_signal signal;  // emitted on the strand only
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable done_cv;
    Notify finished;
};

bool TaskHandle::finished() const { return state_ && state_->done.load(); }

void TaskHandle::abort() const {
    if (!state_ || state_->done.load()) return;
    asio::post(state_->strand, [s = state_] {
        if (!s->done.load()) s->signal.emit(asio::cancellation_type::terminal);
    });
}

asio::awaitable<void> TaskHandle::join() const {
    auto s = state_;
    if (!s) co_return;
    while (!s->done.load()) {
        auto woken = co_await s->finished.async_wait();
        if (!woken) co_return;
    }
}

bool TaskHandle::wait_finished_for(std::chrono::milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock l(state_->mutex);
    return state_->done_cv.wait_for(l, timeout, [&] { return state_->done.load(); });
}

TaskHandle spawn_task(asio::any_io_executor executor, asio::awaitable<void> body) {
    TaskHandle h;
    h.state_ = std::make_shared<TaskHandle::State>(asio::make_strand(executor));
    auto s = h.state_;
    asio::co_spawn(s->strand, std::move(body),
                   asio::bind_cancellation_slot(s->signal.slot(), [s](std::exception_ptr e) {
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::system_error& err) {
                               // An abort unwinds the body with operation_aborted.
                               if (err.code() != asio::error::operation_aborted)
                                   std::fprintf(stderr, "veravode: sync task failed: %s\n",
                                                err.what());
                           } catch (const std::exception& err) {
                               std::fprintf(stderr, "veravode: sync task failed: %s\n",
                                            err.what());
                           } catch (...) {
                               std::fprintf(stderr, "veravode: sync task failed\n");
                           }
                       }
                       {
                           std::lock_guard l(s->mutex);
                           s->done.store(true);
                       }
                       s->done_cv.notify_all();
                       s->finished.notify_waiters();
                       s->finished.notify_one();
                   }));
    return h;
}

}  // namespace fm::sync

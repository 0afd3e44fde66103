// How the core calls host objects (host.h). A host method that throws, or an
// asynchronous one that answers no value, becomes internal "callback failed:
// ..." for the operation that called it; the host's own FfiError becomes the
// operation's error unchanged.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "ffi/call.h"
#include "ffi/host.h"
#include "ffi/runtime_core.h"

namespace fm::ffi {

CoreError callback_failed(std::string_view why);

// Calls a synchronous host method: `call()` returns the method's result.
template <typename F>
auto call_host(F&& call) -> Expected<std::invoke_result_t<F>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(call)();
            return {};
        } else {
            return std::forward<F>(call)();
        }
    } catch (...) {
        return fail(callback_failed(panic_text(std::current_exception())));
    }
}

namespace detail {

// One wait for an asynchronous host answer: the first of the answer, a
// broken host (thrown, completion dropped) and the waiting operation's
// cancellation wins; the others are ignored.
template <typename T>
class HostWait {
  public:
    explicit HostWait(Done<T> resume) : resume_(std::move(resume)) {}

    void complete(Expected<T> result) {
        Done<T> resume;
        HostCancelToken unused;  // the host answered: its token is not cancelled
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            resume = std::move(resume_);
            unused = std::move(token_);
        }
        resume(std::move(result));
    }

    void cancel() {
        Done<T> resume;
        HostCancelToken token;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            cancelled_ = true;
            resume = std::move(resume_);
            token = std::move(token_);
        }
        cancel_token(token);
        resume(std::unexpected(CoreError::cancelled("host call cancelled")));
    }

    void keep_token(HostCancelToken token) {
        {
            std::lock_guard lock(mutex_);
            if (!finished_) {
                token_ = std::move(token);
                return;
            }
            if (!cancelled_) return;  // answered: the token is not cancelled
        }
        // The wait was cancelled while the host method was still starting,
        // before its token existed; the host hears of it now.
        cancel_token(token);
    }

    // The completion went away uncalled. While the host method is still
    // being started that may be an exception unwinding, whose text is the
    // better answer; end_start() decides.
    void dropped() {
        {
            std::lock_guard lock(mutex_);
            if (starting_) {
                dropped_while_starting_ = true;
                return;
            }
        }
        complete(std::unexpected(callback_failed("completion dropped without an answer")));
    }

    void end_start(bool threw) {
        bool dropped = false;
        {
            std::lock_guard lock(mutex_);
            starting_ = false;
            dropped = dropped_while_starting_ && !threw;
        }
        if (dropped)
            complete(std::unexpected(callback_failed("completion dropped without an answer")));
    }

  private:
    static void cancel_token(HostCancelToken& token) {
        try {
            token.cancel();
        } catch (...) {
            // The host's cancel failing changes nothing: we stopped waiting.
        }
    }

    std::mutex mutex_;
    bool starting_ = true;                 // guarded by mutex_
    bool dropped_while_starting_ = false;  // guarded by mutex_
    bool finished_ = false;                // guarded by mutex_
    bool cancelled_ = false;               // guarded by mutex_; finished by cancel()
    Done<T> resume_;                       // guarded by mutex_
    HostCancelToken token_;                // guarded by mutex_
};

// The completion handed to the host. A host that drops it without calling it
// would leave the operation waiting for ever; its destruction answers instead.
template <typename T>
class HostCompletion {
  public:
    explicit HostCompletion(std::shared_ptr<HostWait<T>> wait) : wait_(std::move(wait)) {}
    HostCompletion(HostCompletion&& other) noexcept : wait_(std::move(other.wait_)) {}
    HostCompletion& operator=(HostCompletion&&) = delete;
    ~HostCompletion() {
        if (wait_) wait_->dropped();
    }

    void operator()(Result<T> result) {
        auto wait = std::exchange(wait_, nullptr);
        if (!wait) return;
        if (result) {
            if constexpr (std::is_void_v<T>) {
                wait->complete({});
            } else {
                wait->complete(std::move(*result));
            }
        } else {
            wait->complete(std::unexpected(to_core_error(result.error())));
        }
    }

  private:
    std::shared_ptr<HostWait<T>> wait_;
};

}  // namespace detail

// Awaits an asynchronous host method. `start(Completion<T>)` calls the method
// and returns its HostCancelToken. The awaiting coroutine resumes on its own
// executor. When the awaiting operation is cancelled (its cancellation slot
// emits) the token is cancelled and the answer is cancelled "host call
// cancelled"; a completion arriving later is discarded. Name `start` before
// the co_await: g++ 12 destroys a lambda temporary with non-trivial captures
// twice when it is built inside the co_await expression.
template <typename T, typename Start>
asio::awaitable<Expected<T>> await_host(Start start) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Expected<T>)>(
        [start = std::move(start)](auto handler) mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto home = detail::current_runtime();
            auto ex = asio::get_associated_executor(handler);
            auto wait = std::make_shared<detail::HostWait<T>>(
                [home = std::move(home), ex, h = std::move(handler)](Expected<T> r) mutable {
                    detail::post_home(home, ex, [h = std::move(h), r = std::move(r)]() mutable {
                        std::move(h)(std::move(r));
                    });
                });
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr(wait)](asio::cancellation_type) {
                    if (auto w = weak.lock()) w->cancel();
                });
            }
            try {
                HostCancelToken token = start(Completion<T>(detail::HostCompletion<T>(wait)));
                wait->end_start(false);
                wait->keep_token(std::move(token));
            } catch (...) {
                wait->end_start(true);
                wait->complete(
                    std::unexpected(callback_failed(panic_text(std::current_exception()))));
            }
        },
        asio::use_awaitable);
}

}  // namespace fm::ffi

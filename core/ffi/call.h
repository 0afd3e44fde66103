// The call frame of the core API: how an entry point runs its body and
// answers. Synchronous entries run the body on the calling thread; an
// exception escaping it becomes internal with the exception's text ("Unknown
// panic!" when it carries none). Asynchronous entries spawn the body on a
// runtime through Runtimes::run or Runtimes::run_blocking, whose own answers
// ("core shut down", "task panicked", "task cancelled") pass through
// unchanged; the CoreError of a body becomes an FfiError once, here.
#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "ffi/call_handle.h"
#include "ffi/ffi_error.h"
#include "ffi/runtimes.h"

namespace fm::ffi {

// The text of an exception caught at the API boundary.
std::string panic_text(std::exception_ptr e);

template <typename T>
Result<T> lower(Expected<T>&& r) {
    if (!r) return std::unexpected(to_ffi_error(std::move(r.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// Runs `body()` (returning Expected<T>) on the calling thread.
template <typename T, typename Body>
Result<T> call_sync(Body&& body) {
    try {
        return lower<T>(std::forward<Body>(body)());
    } catch (...) {
        return std::unexpected(
            to_ffi_error(CoreError::internal(panic_text(std::current_exception()))));
    }
}

namespace detail {

template <typename T>
Done<T> lowering(Completion<T> done) {
    return [done = std::move(done)](Expected<T> r) mutable { done(lower<T>(std::move(r))); };
}

}  // namespace detail

// An asynchronous entry whose body is a coroutine: `body()` returns
// asio::awaitable<Expected<T>> and runs as a task on `kind`.
template <typename T, typename Body>
CallHandle call_async(const std::shared_ptr<Runtimes>& runtimes, RuntimeKind kind, Body body,
                      Completion<T> done) {
    return runtimes->run<T>(kind, std::move(body), detail::lowering<T>(std::move(done)));
}

// An asynchronous entry whose body is one blocking step: `fn()` returns
// Expected<T> and runs on the blocking pool of `kind`.
template <typename T, typename Fn>
CallHandle call_blocking(const std::shared_ptr<Runtimes>& runtimes, RuntimeKind kind, Fn fn,
                         Completion<T> done) {
    return runtimes->run_blocking<T>(kind, std::move(fn), detail::lowering<T>(std::move(done)));
}

}  // namespace fm::ffi

// The core's three task runtimes and the two wrappers through which every
// asynchronous core operation reaches them.
//
//   kind        threads ("veravode-" + name)   blocking pool   priority
//   user        min(max(n, 2), 4) workers      2 x workers     nice 0
//   utility     2                              4               nice 5
//   background  2                              4               nice 19, idle I/O
//
// n is the number of hardware threads (4 when the platform cannot tell). The
// blocking pools are started in full with their runtime, so every pool thread
// takes its priority from its own runtime rather than from whichever thread
// happened to need it first.
//
// Runtimes is shared by reference count between the core object and whatever
// spawns work. Every member may be used from any thread. Completions are
// called exactly once, on a runtime thread; a call refused because the core
// shut down is answered on the calling thread before the wrapper returns.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ffi/call_handle.h"
#include "ffi/runtime_core.h"

namespace fm::ffi {

inline constexpr std::size_t kRuntimeCount = 3;
inline constexpr std::array<RuntimeKind, kRuntimeCount> kRuntimeKinds{
    RuntimeKind::User, RuntimeKind::Utility, RuntimeKind::Background};

// "user", "utility", "background".
std::string_view runtime_name(RuntimeKind kind);
// Worker threads of a runtime for a platform that reports `hardware_threads`
// (nullopt or 0: it could not tell).
unsigned worker_threads(RuntimeKind kind, std::optional<unsigned> hardware_threads);

// The full name of the calling thread ("veravode-background") as the core
// named it; the kernel keeps only its first 15 bytes. Empty for threads the
// core did not name.
std::string_view current_thread_name();
void set_current_thread_name(std::string_view name);

// The answer of a completion that the core gives internally; the API lowers it.
template <typename T>
using Done = std::move_only_function<void(Expected<T>)>;

// Spawns detached work on one runtime: tasks that nobody awaits and whose
// errors reach no caller. Copyable; does not keep the runtime running.
class RuntimeHandle {
  public:
    RuntimeHandle() = default;
    explicit RuntimeHandle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}

    // Runs `task` on the runtime's workers. An exception escaping it is
    // written to standard error. Answers false when the runtime has ended
    // (the task is dropped).
    bool spawn(asio::awaitable<void> task) const;
    // Runs `job` once on the runtime's blocking pool; false when it has ended.
    bool spawn_blocking(std::move_only_function<void()> job) const;

    RuntimeKind kind() const { return core_->kind(); }
    asio::io_context::executor_type executor() const { return core_->executor(); }

  private:
    std::shared_ptr<detail::RuntimeCore> core_;
};

namespace detail {

CoreError shut_down_error();
CoreError task_cancelled_error();
CoreError task_panicked_error();

// The task's side of one wrapped call. Move-only; whichever copy is live when
// the task ends without answering (dropped with its runtime) answers
// "task cancelled".
template <typename T>
class TaskState {
  public:
    explicit TaskState(std::shared_ptr<CompletionSlot<Expected<T>>> slot)
        : slot_(std::move(slot)) {}
    TaskState(TaskState&& other) noexcept : slot_(std::move(other.slot_)) {}
    TaskState& operator=(TaskState&&) = delete;
    ~TaskState() {
        if (slot_) slot_->deliver(std::unexpected(task_cancelled_error()));
    }

    void deliver(Expected<T> result) {
        if (auto slot = std::exchange(slot_, nullptr)) slot->deliver(std::move(result));
    }

  private:
    std::shared_ptr<CompletionSlot<Expected<T>>> slot_;
};

template <typename T, typename Body>
asio::awaitable<void> run_task(TaskState<T> state, Body body) {
    std::optional<Expected<T>> out;
    try {
        out.emplace(co_await body());
    } catch (...) {
        out.emplace(std::unexpected(task_panicked_error()));
    }
    state.deliver(std::move(*out));
}

struct IgnoreTaskEnd {
    void operator()(std::exception_ptr) const {}
};

// Runs a task's end handler in place. co_spawn posts the end handler of a
// task that never suspended, which wakes a second worker for nothing; our end
// handlers only drop state or log, so they may run where the task ended.
class InlineEndExecutor {
  public:
    explicit InlineEndExecutor(asio::execution_context& context) : context_(&context) {}

    template <typename F>
    void execute(F&& f) const {
        std::forward<F>(f)();
    }
    InlineEndExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.always;
    }
    friend bool operator==(const InlineEndExecutor& a, const InlineEndExecutor& b) noexcept {
        return a.context_ == b.context_;
    }
    friend bool operator!=(const InlineEndExecutor& a, const InlineEndExecutor& b) noexcept {
        return a.context_ != b.context_;
    }

  private:
    asio::execution_context* context_;
};

}  // namespace detail

class Runtimes : public std::enable_shared_from_this<Runtimes> {
  public:
    // The platform's count of hardware threads; nullopt when it cannot tell.
    using HardwareQuery = std::function<std::optional<unsigned>()>;
    // Starts a detached thread running `body`; false when the platform refused.
    using ThreadStarter = std::function<bool(std::move_only_function<void()> body)>;

    struct Options {
        HardwareQuery hardware_threads = {};       // default: the platform's count
        ThreadStarter start_shutdown_thread = {};  // default: std::thread, detached
    };

    // Builds "user", "utility" and "background" in this order, with all their
    // threads. A runtime that cannot be built answers internal
    // "runtime {name}: {platform error}" and leaves nothing running.
    static Expected<std::shared_ptr<Runtimes>> build();
    static Expected<std::shared_ptr<Runtimes>> build(Options options);

    // Stops every runtime still in its slot, without waiting for it.
    ~Runtimes();
    Runtimes(const Runtimes&) = delete;
    Runtimes& operator=(const Runtimes&) = delete;

    const RuntimeHandle& handle(RuntimeKind kind) const {
        return handles_[static_cast<std::size_t>(kind)];
    }

    // Spawn-and-await: runs the coroutine `body()` (returning
    // asio::awaitable<Expected<T>>) as a task on `kind` and answers its
    // result through `done`. After close() answers cancelled "core shut
    // down" at once; an exception escaping the body answers internal "task
    // panicked"; a task dropped with its runtime answers internal "task
    // cancelled". CallHandle::cancel() drops `done`; the task runs on.
    template <typename T, typename Body>
    CallHandle run(RuntimeKind kind, Body body, Done<T> done);

    // Spawn-blocking: runs `fn()` (returning Expected<T>) exactly once on the
    // blocking pool of `kind`, with the same answers as run(). A blocking step
    // that has started always runs to its end.
    template <typename T, typename Fn>
    CallHandle run_blocking(RuntimeKind kind, Fn fn, Done<T> done);

    // The same wrappers for a body that is itself a coroutine. The awaiting
    // coroutine resumes on its own executor. Cancelling the awaiting
    // operation is not forwarded: the work runs on, and the awaiting
    // coroutine keeps waiting for it.
    //
    // g++ 12 destroys a lambda (or brace-built aggregate) temporary with
    // non-trivial captures twice when it is created inside a co_await
    // expression; name it first:
    //     auto step = [store = store_] { return store->read(); };
    //     auto r = co_await runtimes->await_blocking<Row>(RuntimeKind::User, std::move(step));
    template <typename T, typename Body>
    asio::awaitable<Expected<T>> await_run(RuntimeKind kind, Body body);
    template <typename T, typename Fn>
    asio::awaitable<Expected<T>> await_blocking(RuntimeKind kind, Fn fn);

    // Threads of all three runtimes that have not ended yet.
    std::uint64_t live_threads() const { return live_->load(); }
    unsigned worker_threads(RuntimeKind kind) const;

    // Raises the closed flag: from now on both wrappers refuse new work.
    void close() { closed_.exchange(true); }
    bool closed() const { return closed_.load(); }

    // Hands each runtime still in its slot ("user", "utility", "background")
    // to a thread "veravode-shutdown" of its own, which shuts it down within
    // the time left until `deadline` and records whether it did. A runtime
    // whose thread cannot be started is stopped without waiting and raises the
    // fallback flag. Later calls find the slots empty and do nothing.
    void hand_off(std::chrono::steady_clock::time_point deadline);

    // Stops every runtime still in its slot without waiting for it (the core
    // object went away without a shutdown). Their threads end on their own.
    void release();

    // Whether the runtimes are fully shut down: closed, no fallback, every
    // slot empty, every shutdown thread finished in time and no runtime
    // thread left.
    bool all_ended() const;
    bool fallback() const { return fallback_.load(); }

  private:
    class Runtime;
    struct FlagPair {
        std::atomic<bool> finished{false};
        std::atomic<bool> in_time{false};
    };

    Runtimes(std::array<std::shared_ptr<detail::RuntimeCore>, kRuntimeCount> cores,
             detail::LiveCount live, ThreadStarter starter);

    detail::RuntimeCore& core(RuntimeKind kind) const {
        return *cores_[static_cast<std::size_t>(kind)];
    }

    const std::array<std::shared_ptr<detail::RuntimeCore>, kRuntimeCount> cores_;
    const std::array<RuntimeHandle, kRuntimeCount> handles_;
    const detail::LiveCount live_;
    const ThreadStarter start_shutdown_thread_;

    mutable std::mutex slots_mutex_;                             // taken before pairs_mutex_
    std::array<std::unique_ptr<Runtime>, kRuntimeCount> slots_;  // guarded by slots_mutex_
    mutable std::mutex pairs_mutex_;
    std::vector<std::shared_ptr<FlagPair>> pairs_;  // guarded by pairs_mutex_

    std::atomic<bool> closed_{false};
    std::atomic<bool> fallback_{false};
};

template <typename T, typename Body>
CallHandle Runtimes::run(RuntimeKind kind, Body body, Done<T> done) {
    auto slot = std::make_shared<detail::CompletionSlot<Expected<T>>>(std::move(done));
    CallHandle handle(slot);
    if (closed()) {
        slot->deliver(std::unexpected(detail::shut_down_error()));
        return handle;
    }
    detail::TaskState<T> state(slot);
    detail::RuntimeCore& target = core(kind);
    const bool accepted = target.with_accepting([&] {
        // Spawned from a runtime thread, the task starts inline there instead
        // of taking a second trip through the queue.
        asio::post(target.executor(), [ex = target.executor(), state = std::move(state),
                                       body = std::move(body)]() mutable {
            asio::co_spawn(ex, detail::run_task<T>(std::move(state), std::move(body)),
                           asio::bind_executor(detail::InlineEndExecutor(ex.context()),
                                               detail::IgnoreTaskEnd{}));
        });
    });
    // Runtimes released without a shutdown refuse work the same way.
    if (!accepted) slot->deliver(std::unexpected(detail::shut_down_error()));
    return handle;
}

template <typename T, typename Fn>
CallHandle Runtimes::run_blocking(RuntimeKind kind, Fn fn, Done<T> done) {
    auto slot = std::make_shared<detail::CompletionSlot<Expected<T>>>(std::move(done));
    CallHandle handle(slot);
    if (closed()) {
        slot->deliver(std::unexpected(detail::shut_down_error()));
        return handle;
    }
    detail::TaskState<T> state(slot);
    detail::RuntimeCore& target = core(kind);
    const bool accepted = target.with_accepting([&] {
        asio::post(target.blocking_executor(),
                   [state = std::move(state), fn = std::move(fn)]() mutable {
                       std::optional<Expected<T>> out;
                       try {
                           out.emplace(fn());
                       } catch (...) {
                           out.emplace(std::unexpected(detail::task_panicked_error()));
                       }
                       state.deliver(std::move(*out));
                   });
    });
    if (!accepted) slot->deliver(std::unexpected(detail::shut_down_error()));
    return handle;
}

template <typename T, typename Body>
asio::awaitable<Expected<T>> Runtimes::await_run(RuntimeKind kind, Body body) {
    auto self = shared_from_this();
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Expected<T>)>(
        [self, kind, body = std::move(body)](auto handler) mutable {
            auto home = detail::current_runtime();
            auto ex = asio::get_associated_executor(handler);
            self->run<T>(
                kind, std::move(body),
                [home = std::move(home), ex, h = std::move(handler)](Expected<T> r) mutable {
                    detail::post_home(home, ex, [h = std::move(h), r = std::move(r)]() mutable {
                        std::move(h)(std::move(r));
                    });
                });
        },
        asio::use_awaitable);
}

template <typename T, typename Fn>
asio::awaitable<Expected<T>> Runtimes::await_blocking(RuntimeKind kind, Fn fn) {
    auto self = shared_from_this();
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Expected<T>)>(
        [self, kind, fn = std::move(fn)](auto handler) mutable {
            auto home = detail::current_runtime();
            auto ex = asio::get_associated_executor(handler);
            self->run_blocking<T>(
                kind, std::move(fn),
                [home = std::move(home), ex, h = std::move(handler)](Expected<T> r) mutable {
                    detail::post_home(home, ex, [h = std::move(h), r = std::move(r)]() mutable {
                        std::move(h)(std::move(r));
                    });
                });
        },
        asio::use_awaitable);
}

}  // namespace fm::ffi

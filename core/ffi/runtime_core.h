// One task runtime of the core: an io_context run by its worker threads and a
// second io_context run by its blocking pool. Module-private; the rest of the
// core reaches it through RuntimeHandle and Runtimes (runtimes.h).
//
// Ownership: every thread of the runtime holds a reference, so a runtime whose
// blocking step is stuck outlives its owner and is freed by the last of its
// threads to end. That thread also destroys the work still queued (tasks never
// resumed, blocking steps never started), which answers their callers with
// "task cancelled".
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fm::ffi {

enum class RuntimeKind : std::uint8_t { User = 0, Utility = 1, Background = 2 };

namespace detail {

// An io_context whose pending handlers can be destroyed before the object
// itself goes, while the runtime is still alive to receive their side effects.
class Context : public asio::io_context {
  public:
    explicit Context(int concurrency_hint) : asio::io_context(concurrency_hint) {}
    void destroy_pending() { shutdown(); }
};

using LiveCount = std::shared_ptr<std::atomic<std::uint64_t>>;

class RuntimeCore : public std::enable_shared_from_this<RuntimeCore> {
  public:
    RuntimeCore(RuntimeKind kind, unsigned workers, unsigned blocking_threads, LiveCount live);
    ~RuntimeCore();
    RuntimeCore(const RuntimeCore&) = delete;
    RuntimeCore& operator=(const RuntimeCore&) = delete;

    // Starts every thread; on failure the text of the platform's error (the
    // threads already started end with stop()).
    std::optional<std::string> start();

    // Runs `submit` under the runtime's lock unless its queues have been torn
    // down; answers whether it ran. `submit` only hands work to asio (post,
    // co_spawn) and must not block.
    template <typename F>
    bool with_accepting(F&& submit) {
        std::lock_guard lock(mutex_);
        if (torn_down_) return false;
        submit();
        return true;
    }

    asio::io_context::executor_type executor() { return io_.get_executor(); }
    asio::io_context::executor_type blocking_executor() { return blocking_.get_executor(); }

    // Stops both contexts: workers and blocking threads end after their
    // current step. Does not wait. Idempotent.
    void stop();
    // Waits until every thread of the runtime has ended or `deadline` passed;
    // answers whether they all ended.
    bool wait_ended_until(std::chrono::steady_clock::time_point deadline);

    RuntimeKind kind() const { return kind_; }
    const std::string& thread_name() const { return thread_name_; }
    unsigned workers() const { return workers_; }
    unsigned blocking_threads() const { return blocking_threads_; }

  private:
    enum class Role { Worker, Blocking };
    static void thread_main(std::shared_ptr<RuntimeCore> self, Role role);
    void wait_started(unsigned count);
    void tear_down();

    const RuntimeKind kind_;
    const unsigned workers_;
    const unsigned blocking_threads_;
    const std::string thread_name_;
    const LiveCount live_;

    Context io_;
    Context blocking_;

    std::mutex mutex_;
    std::condition_variable ended_;  // a thread started or ended
    // State below is guarded by mutex_.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work_;
    unsigned running_ = 0;
    unsigned started_ = 0;  // threads that ran their start hook
    bool stopping_ = false;
    bool torn_down_ = false;
};

// Names the calling thread: the kernel gets the first 15 bytes, the full name
// stays readable through current_thread_name().
void name_current_thread(std::string_view full_name);

// The runtime whose thread is calling; null on threads of no runtime.
std::shared_ptr<RuntimeCore> current_runtime();

// Posts `fn` to `ex`, keeping `home` (the runtime behind `ex`, if any) alive
// meanwhile; when `home` is torn down, `fn` is destroyed instead of run.
template <typename Executor, typename Fn>
void post_home(const std::shared_ptr<RuntimeCore>& home, const Executor& ex, Fn fn) {
    if (!home) {
        asio::post(ex, std::move(fn));
        return;
    }
    // When refused, `fn` was not moved and is destroyed on return, outside
    // the runtime's lock.
    home->with_accepting([&] { asio::post(ex, std::move(fn)); });
}

}  // namespace detail
}  // namespace fm::ffi

#include "ffi/runtimes.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

namespace fm::ffi {
namespace {

thread_local std::string t_thread_name;

constexpr unsigned kFixedWorkers = 2;     // "utility" and "background"
constexpr unsigned kUserWorkersMin = 2;   // "user" never smaller ...
constexpr unsigned kUserWorkersMax = 4;   // ... nor larger, whatever the machine
constexpr unsigned kUnknownHardware = 4;  // when the platform cannot tell
constexpr unsigned kBlockingPerWorker = 2;

std::optional<unsigned> platform_hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return std::nullopt;
    return n;
}

bool start_detached(std::move_only_function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void report_task_failure(const std::string& runtime, std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "veravode: %s: background task failed: %s\n", runtime.c_str(),
                     ex.what());
    } catch (...) {
        std::fprintf(stderr, "veravode: %s: background task failed\n", runtime.c_str());
    }
}

}  // namespace

std::string_view runtime_name(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::User:
            return "user";
        case RuntimeKind::Utility:
            return "utility";
        case RuntimeKind::Background:
            return "background";
    }
    return "";
}

unsigned worker_threads(RuntimeKind kind, std::optional<unsigned> hardware_threads) {
    if (kind != RuntimeKind::User) return kFixedWorkers;
    const unsigned n = hardware_threads.value_or(0) == 0 ? kUnknownHardware : *hardware_threads;
    return std::min(std::max(n, kUserWorkersMin), kUserWorkersMax);
}

std::string_view current_thread_name() {
    return t_thread_name;
}
void set_current_thread_name(std::string_view name) {
    t_thread_name.assign(name);
}

namespace detail {

CoreError shut_down_error() {
    return CoreError::cancelled("core shut down");
}
CoreError task_cancelled_error() {
    return CoreError::internal("task cancelled");
}
CoreError task_panicked_error() {
    return CoreError::internal("task panicked");
}

}  // namespace detail

bool RuntimeHandle::spawn(asio::awaitable<void> task) const {
    auto& core = *core_;
    // Posted rather than spawned in place: co_spawn starts a task inline on a
    // thread of its own runtime, and that must not happen under the lock.
    return core.with_accepting([&] {
        asio::post(core.executor(), [ex = core.executor(), task = std::move(task),
                                     name = core.thread_name()]() mutable {
            asio::co_spawn(ex, std::move(task),
                           asio::bind_executor(detail::InlineEndExecutor(ex.context()),
                                               [name](std::exception_ptr e) {
                                                   report_task_failure(name, std::move(e));
                                               }));
        });
    });
}

bool RuntimeHandle::spawn_blocking(std::move_only_function<void()> job) const {
    auto& core = *core_;
    return core.with_accepting([&] {
        asio::post(
            core.blocking_executor(), [job = std::move(job), name = core.thread_name()]() mutable {
                try {
                    job();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "veravode: %s: background job failed: %s\n", name.c_str(),
                                 e.what());
                } catch (...) {
                    std::fprintf(stderr, "veravode: %s: background job failed\n", name.c_str());
                }
            });
    });
}

// The owner of one runtime, kept in its slot until the shutdown takes it.
// Dropping it stops the runtime without waiting for its threads.
class Runtimes::Runtime {
  public:
    explicit Runtime(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
    ~Runtime() { core_->stop(); }

    // Stops both of its contexts; does not wait.
    void stop() { core_->stop(); }

    // Stops the runtime and waits for its threads until `deadline`; answers
    // whether they all ended.
    bool shut_down_until(std::chrono::steady_clock::time_point deadline) {
        core_->stop();
        return core_->wait_ended_until(deadline);
    }

  private:
    std::shared_ptr<detail::RuntimeCore> core_;
};

Expected<std::shared_ptr<Runtimes>> Runtimes::build() {
    return build(Options{});
}

Expected<std::shared_ptr<Runtimes>> Runtimes::build(Options options) {
    const std::optional<unsigned> n =
        options.hardware_threads ? options.hardware_threads() : platform_hardware_threads();
    auto live = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::array<std::shared_ptr<detail::RuntimeCore>, kRuntimeCount> cores;
    for (RuntimeKind kind : kRuntimeKinds) {
        const unsigned workers = ffi::worker_threads(kind, n);
        auto core = std::make_shared<detail::RuntimeCore>(kind, workers,
                                                          kBlockingPerWorker * workers, live);
        if (auto failure = core->start()) {
            core->stop();
            // Built ones go in reverse order of building.
            for (auto it = cores.rbegin(); it != cores.rend(); ++it) {
                if (*it) (*it)->stop();
            }
            return fail(CoreError::internal("runtime " + std::string(runtime_name(kind)) + ": " +
                                            *failure));
        }
        cores[static_cast<std::size_t>(kind)] = std::move(core);
    }
    ThreadStarter starter =
        options.start_shutdown_thread ? std::move(options.start_shutdown_thread) : start_detached;
    return std::shared_ptr<Runtimes>(
        new Runtimes(std::move(cores), std::move(live), std::move(starter)));
}

Runtimes::Runtimes(std::array<std::shared_ptr<detail::RuntimeCore>, kRuntimeCount> cores,
                   detail::LiveCount live, ThreadStarter starter)
    : cores_(std::move(cores)),
      handles_{RuntimeHandle(cores_[0]), RuntimeHandle(cores_[1]), RuntimeHandle(cores_[2])},
      live_(std::move(live)),
      start_shutdown_thread_(std::move(starter)) {
    for (std::size_t i = 0; i < kRuntimeCount; ++i)
        slots_[i] = std::make_unique<Runtime>(cores_[i]);
}

Runtimes::~Runtimes() {
    release();
}

void Runtimes::release() {
    std::array<std::unique_ptr<Runtime>, kRuntimeCount> left;
    {
        std::lock_guard lock(slots_mutex_);
        left = std::move(slots_);
    }
    // Dropped outside the lock, in order "user", "utility", "background".
    for (auto& runtime : left) runtime.reset();
}

unsigned Runtimes::worker_threads(RuntimeKind kind) const {
    return core(kind).workers();
}

void Runtimes::hand_off(std::chrono::steady_clock::time_point deadline) {
    struct SharedSlot {
        std::mutex mutex;
        std::unique_ptr<Runtime> runtime;  // guarded by mutex
    };
    std::scoped_lock lock(slots_mutex_, pairs_mutex_);
    for (auto& slot : slots_) {
        if (!slot) continue;
        // Stopped here already, so that nothing queued starts after the
        // shutdown began, however late its thread gets to run.
        slot->stop();
        auto shared = std::make_shared<SharedSlot>();
        shared->runtime = std::move(slot);
        auto pair = std::make_shared<FlagPair>();
        const bool started = start_shutdown_thread_([shared, pair, deadline]() {
            detail::name_current_thread("veravode-shutdown");
            std::unique_ptr<Runtime> runtime;
            {
                std::lock_guard guard(shared->mutex);
                runtime = std::move(shared->runtime);
            }
            if (!runtime) return;
            const bool ended = runtime->shut_down_until(deadline);
            if (ended && std::chrono::steady_clock::now() < deadline) pair->in_time.exchange(true);
            pair->finished.exchange(true);
        });
        if (started) {
            pairs_.push_back(std::move(pair));
            continue;
        }
        std::unique_ptr<Runtime> runtime;
        {
            std::lock_guard guard(shared->mutex);
            runtime = std::move(shared->runtime);
        }
        runtime.reset();  // stops it without waiting
        fallback_.exchange(true);
    }
}

bool Runtimes::all_ended() const {
    if (!closed() || fallback()) return false;
    {
        std::lock_guard lock(slots_mutex_);
        for (const auto& slot : slots_) {
            if (slot) return false;
        }
    }
    {
        std::lock_guard lock(pairs_mutex_);
        for (const auto& pair : pairs_) {
            if (!pair->finished.load() || !pair->in_time.load()) return false;
        }
    }
    return live_->load() == 0;
}

}  // namespace fm::ffi

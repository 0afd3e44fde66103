#include "ffi/runtime_core.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_role.h"
#include "ffi/runtimes.h"

namespace fm::ffi {
namespace detail {
namespace {

thread_local std::weak_ptr<RuntimeCore> t_current_runtime;

// Linux keeps at most 15 bytes of a thread's name.
constexpr std::size_t kKernelThreadNameMax = 15;

ThreadPriority priority_of(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::User:
            return ThreadPriority::User;
        case RuntimeKind::Utility:
            return ThreadPriority::Utility;
        case RuntimeKind::Background:
            return ThreadPriority::Background;
    }
    return ThreadPriority::User;
}

}  // namespace

void name_current_thread(std::string_view full_name) {
    set_current_thread_name(full_name);
    const std::string kernel_name(full_name.substr(0, kKernelThreadNameMax));
    (void)::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

std::shared_ptr<RuntimeCore> current_runtime() {
    return t_current_runtime.lock();
}

RuntimeCore::RuntimeCore(RuntimeKind kind, unsigned workers, unsigned blocking_threads,
                         LiveCount live)
    : kind_(kind),
      workers_(workers),
      blocking_threads_(blocking_threads),
      thread_name_("veravode-" + std::string(runtime_name(kind))),
      live_(std::move(live)),
      io_(static_cast<int>(workers)),
      blocking_(static_cast<int>(blocking_threads)) {
    io_work_.emplace(io_.get_executor());
    blocking_work_.emplace(blocking_.get_executor());
}

RuntimeCore::~RuntimeCore() = default;

std::optional<std::string> RuntimeCore::start() {
    auto self = shared_from_this();
    const unsigned total = workers_ + blocking_threads_;
    for (unsigned i = 0; i < total; ++i) {
        const Role role = i < workers_ ? Role::Worker : Role::Blocking;
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        // Counted before the thread exists, so that no shutdown can see zero
        // live threads while one is still starting.
        live_->fetch_add(1);
        try {
            std::thread(thread_main, self, role).detach();
        } catch (const std::system_error& e) {
            live_->fetch_sub(1);
            {
                std::lock_guard lock(mutex_);
                --running_;
            }
            wait_started(i);
            return std::string(e.what());
        }
    }
    // Returning with every thread named and prioritised keeps what callers
    // observe of a built runtime (threads, live count) settled.
    wait_started(total);
    return std::nullopt;
}

void RuntimeCore::wait_started(unsigned count) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return started_ >= count; });
}

void RuntimeCore::thread_main(std::shared_ptr<RuntimeCore> self, Role role) {
    const LiveCount live = self->live_;
    name_current_thread(self->thread_name_);
    apply_thread_priority(priority_of(self->kind_));
    t_current_runtime = self;
    // Workers drive tasks and must never block on a reply; the blocking pool
    // exists to block.
    mark_thread_drives_tasks(role == Role::Worker);
    {
        std::lock_guard lock(self->mutex_);
        ++self->started_;
    }
    self->ended_.notify_all();

    Context& context = role == Role::Worker ? self->io_ : self->blocking_;
    for (;;) {
        try {
            context.run();
            break;
        } catch (const std::exception& e) {
            // A handler of ours never throws; a foreign one must not take the
            // thread down with it.
            std::fprintf(stderr, "veravode: %s: handler failed: %s\n", self->thread_name_.c_str(),
                         e.what());
        } catch (...) {
            std::fprintf(stderr, "veravode: %s: handler failed\n", self->thread_name_.c_str());
        }
    }

    bool last = false;
    {
        std::lock_guard lock(self->mutex_);
        --self->running_;
        last = self->running_ == 0 && self->stopping_;
    }
    self->ended_.notify_all();
    if (last) self->tear_down();
    t_current_runtime.reset();
    mark_thread_drives_tasks(false);
    self.reset();
    live->fetch_sub(1);
}

void RuntimeCore::stop() {
    bool none_running = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        io_work_.reset();
        blocking_work_.reset();
        none_running = running_ == 0;
    }
    io_.stop();
    blocking_.stop();
    if (none_running) tear_down();
}

bool RuntimeCore::wait_ended_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

void RuntimeCore::tear_down() {
    // Keeps this runtime alive while the handlers below run their destructors:
    // one of them may hold the last other reference.
    auto keep = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (torn_down_) return;
        torn_down_ = true;
    }
    io_.destroy_pending();
    blocking_.destroy_pending();
}

}  // namespace detail
}  // namespace fm::ffi

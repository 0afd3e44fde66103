// Helpers for the channel tests: an io_context run by several threads with a
// failure deadline, and coroutine spawning that reports escaped exceptions.
#pragma once

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <ostream>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/channel_error.h"

namespace fm::testing {

// Runs io.run() on `threads` threads; join() waits until the context runs out
// of work and fails the test (stopping the context) if that takes longer than
// `limit`, so a lost wake-up shows up as a failure instead of a hang.
class IoThreads {
  public:
    explicit IoThreads(asio::io_context& io, int threads) : io_(io) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~IoThreads() { join(); }

    void join(std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (threads_.empty()) return;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, limit, [&] { return done; })) {
                ADD_FAILURE() << "io_context did not run out of work in time";
                io_.stop();
            }
        });
        for (auto& t : threads_) t.join();
        threads_.clear();
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
    }

  private:
    asio::io_context& io_;
    std::vector<std::thread> threads_;
};

// `where` is an io_context or an executor.
template <typename Where, typename F>
void spawn(Where&& where, F&& coroutine) {
    asio::co_spawn(std::forward<Where>(where), std::forward<F>(coroutine),
                   [](std::exception_ptr e) {
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& x) {
                           ADD_FAILURE() << "coroutine threw: " << x.what();
                       } catch (...) {
                           ADD_FAILURE() << "coroutine threw";
                       }
                   });
}

}  // namespace fm::testing

namespace fm {

// Readable failures for channel results (found by argument-dependent lookup).
inline void PrintTo(const ChannelError& e, std::ostream* os) {
    *os << channel_error_name(e.kind());
    if (e.kind() == ChannelErrorKind::Lagged) *os << '(' << e.lagged_count() << ')';
}
inline void PrintTo(const std::unexpected<ChannelError>& e, std::ostream* os) {
    PrintTo(e.error(), os);
}
template <typename T>
void PrintTo(const ChannelResult<T>& r, std::ostream* os) {
    if (!r) {
        PrintTo(r.error(), os);
    } else if constexpr (std::is_void_v<T>) {
        *os << "ok";
    } else {
        *os << ::testing::PrintToString(*r);
    }
}

}  // namespace fm

// Helpers shared by the runtime and shutdown tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ffi/runtimes.h"

namespace fm::ffi::testing {

// Kernel names of this process's threads, counted by name.
inline std::map<std::string, int> thread_names() {
    std::map<std::string, int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) ++out[name];
    }
    return out;
}

// Waits until `done()` holds or `limit` passed; answers whether it held.
// Used only where the core offers no notification (threads ending after a
// shutdown that already answered).
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Shuts the runtimes down and waits until every one of their threads ended.
inline bool shut_down(Runtimes& runtimes) {
    runtimes.close();
    runtimes.hand_off(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    return eventually([&] { return runtimes.all_ended(); });
}

// Runs a completion-style call and waits for its one answer.
template <typename T>
struct Answer {
    std::promise<Expected<T>> promise;
    std::future<Expected<T>> future = promise.get_future();
    Done<T> done() {
        return [this](Expected<T> r) { promise.set_value(std::move(r)); };
    }
    Expected<T> get() { return future.get(); }
    bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

}  // namespace fm::ffi::testing

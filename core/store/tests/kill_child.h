// The parent side of the kill tests: this test binary runs again as a child
// that runs one test, reports each acknowledged id as a line on a pipe, and is
// killed with SIGKILL after a given number of them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fm::store::testing {

// Starts the child with only `child_test` selected, `env_name=env_value`
// added to its environment, its standard output on /dev/null and the pipe's
// write end on `ack_fd`. Reads up to `kill_after` ids into `acked` (`seen`
// counts them), waits `delay` (to land the kill inside the child's next
// step), kills the child, adds the ids already in the pipe and reaps it. Call
// through ASSERT_NO_FATAL_FAILURE.
inline void run_and_kill_child(const std::string& child_test, const char* env_name,
                               const std::string& env_value, int ack_fd, int kill_after,
                               std::set<std::int64_t>& acked, int& seen,
                               std::chrono::microseconds delay = {}) {
    seen = 0;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's own descriptors may be `ack_fd` already: move the write end
    // aside first so that closing the read end cannot hit the copy.
    posix_spawn_file_actions_adddup2(&actions, out[1], 100);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_adddup2(&actions, 100, ack_fd);
    posix_spawn_file_actions_addclose(&actions, 100);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string env_entry = std::string(env_name) + "=" + env_value;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(env_entry.c_str()));
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + child_test;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    FILE* in = ::fdopen(out[0], "r");
    ASSERT_NE(in, nullptr);
    long long id = 0;
    while (seen < kill_after && std::fscanf(in, "%lld", &id) == 1) {
        acked.insert(id);
        ++seen;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    // Acknowledgements already in the pipe count too.
    while (std::fscanf(in, "%lld", &id) == 1) acked.insert(id);
    std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace fm::store::testing

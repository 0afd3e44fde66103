#include "ffi/runtimes.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ffi/tests/runtime_test_support.h"

namespace fm::ffi {
namespace {

using namespace std::chrono_literals;
using testing::Answer;

class RuntimesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = Runtimes::build();
        ASSERT_TRUE(built.has_value());
        runtimes_ = std::move(*built);
    }
    void TearDown() override {
        if (runtimes_) {
            EXPECT_TRUE(testing::shut_down(*runtimes_));
        }
    }

    std::shared_ptr<Runtimes> runtimes_;
};

void expect_error(const Expected<int>& r, ErrorCode code, std::string_view message) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), code);
    EXPECT_EQ(r.error().message(), message);
    EXPECT_TRUE(r.error().params().empty());
}

TEST(RuntimeSizes, UserWorkersFollowTheHardwareWithinTwoToFour) {
    struct Row {
        std::optional<unsigned> hardware;
        unsigned user;
    };
    const Row rows[] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}, {16, 4}, {0, 4}, {std::nullopt, 4}};
    for (const auto& row : rows) {
        EXPECT_EQ(worker_threads(RuntimeKind::User, row.hardware), row.user)
            << row.hardware.value_or(99);
        EXPECT_EQ(worker_threads(RuntimeKind::Utility, row.hardware), 2u);
        EXPECT_EQ(worker_threads(RuntimeKind::Background, row.hardware), 2u);
    }
}

// Every runtime thread exists from the start (workers and the full blocking
// pool), carries its runtime's name and counts as live until it ends.
TEST(RuntimeSizes, ThreadsByNameAndLiveCount) {
    struct Row {
        std::optional<unsigned> hardware;
        int user_workers;
    };
    const Row rows[] = {{1, 2}, {3, 3}, {16, 4}, {std::nullopt, 4}};
    for (const auto& row : rows) {
        // Threads of earlier runtimes may still be leaving.
        ASSERT_TRUE(testing::eventually([] {
            auto names = testing::thread_names();
            return names.count("veravode-user") + names.count("veravode-utilit") +
                       names.count("veravode-backgr") ==
                   0;
        }));
        auto built = Runtimes::build({.hardware_threads = [&] { return row.hardware; }});
        ASSERT_TRUE(built.has_value());
        auto runtimes = std::move(*built);
        auto names = testing::thread_names();
        // Workers plus a blocking pool of twice as many; the kernel keeps 15 bytes.
        EXPECT_EQ(names["veravode-user"], 3 * row.user_workers) << row.user_workers;
        EXPECT_EQ(names["veravode-utilit"], 6);
        EXPECT_EQ(names["veravode-backgr"], 6);
        EXPECT_EQ(runtimes->worker_threads(RuntimeKind::User),
                  static_cast<unsigned>(row.user_workers));
        EXPECT_EQ(runtimes->live_threads(), static_cast<std::uint64_t>(3 * row.user_workers + 12));

        ASSERT_TRUE(testing::shut_down(*runtimes));
        EXPECT_EQ(runtimes->live_threads(), 0u);
    }
}

// Nice value and I/O priority class of the calling thread.
std::pair<int, int> own_priority() {
    std::ifstream stat("/proc/thread-self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) fields >> field;  // the 19th field is the nice value
    constexpr int kIoprioWhoProcess = 1;
    const long ioprio = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, 0);
    return {std::stoi(field), static_cast<int>(ioprio >> 13)};
}

TEST_F(RuntimesTest, ThreadsTakeTheirRuntimesPriority) {
    std::array<std::pair<int, int>, kRuntimeCount> seen{};
    for (RuntimeKind kind : kRuntimeKinds) {
        Answer<std::pair<int, int>> worker, blocking;
        runtimes_->run<std::pair<int, int>>(
            kind,
            []() -> asio::awaitable<Expected<std::pair<int, int>>> { co_return own_priority(); },
            worker.done());
        runtimes_->run_blocking<std::pair<int, int>>(
            kind, [] { return Expected<std::pair<int, int>>(own_priority()); }, blocking.done());
        seen[static_cast<std::size_t>(kind)] = worker.get().value();
        EXPECT_EQ(blocking.get().value(), seen[static_cast<std::size_t>(kind)]);
    }
    const auto [user_nice, user_io] = seen[0];
    const auto [utility_nice, utility_io] = seen[1];
    const auto [background_nice, background_io] = seen[2];
    // Without privileges a thread cannot go below the nice value it
    // inherited, so only the order and the two raised values are certain.
    EXPECT_LE(user_nice, utility_nice);
    EXPECT_GE(utility_nice, 5);
    EXPECT_EQ(background_nice, 19);
    constexpr int kIoprioClassIdle = 3;
    EXPECT_EQ(background_io, kIoprioClassIdle);
    EXPECT_NE(user_io, kIoprioClassIdle);
    EXPECT_NE(utility_io, kIoprioClassIdle);
}

TEST_F(RuntimesTest, ThreadsKnowTheirFullName) {
    for (RuntimeKind kind : kRuntimeKinds) {
        Answer<std::string> worker, blocking;
        runtimes_->run<std::string>(
            kind,
            []() -> asio::awaitable<Expected<std::string>> {
                co_return std::string(current_thread_name());
            },
            worker.done());
        runtimes_->run_blocking<std::string>(
            kind, [] { return Expected<std::string>(std::string(current_thread_name())); },
            blocking.done());
        const std::string expected = "veravode-" + std::string(runtime_name(kind));
        EXPECT_EQ(worker.get().value(), expected);
        EXPECT_EQ(blocking.get().value(), expected);
    }
}

TEST_F(RuntimesTest, AfterCloseBothWrappersRefuseAtOnceWithoutRunning) {
    runtimes_->close();
    std::atomic<bool> ran{false};
    for (RuntimeKind kind : kRuntimeKinds) {
        Answer<int> a, b;
        runtimes_->run<int>(
            kind,
            [&]() -> asio::awaitable<Expected<int>> {
                ran = true;
                co_return 1;
            },
            a.done());
        runtimes_->run_blocking<int>(
            kind,
            [&] {
                ran = true;
                return Expected<int>(1);
            },
            b.done());
        // Answered before the wrapper returned.
        ASSERT_TRUE(a.ready());
        ASSERT_TRUE(b.ready());
        expect_error(a.get(), ErrorCode::Cancelled, "core shut down");
        expect_error(b.get(), ErrorCode::Cancelled, "core shut down");
    }
    EXPECT_FALSE(ran);
}

TEST_F(RuntimesTest, AThrowingBodyAnswersTaskPanickedAndTheRuntimeGoesOn) {
    for (RuntimeKind kind : kRuntimeKinds) {
        Answer<int> task, step, after;
        runtimes_->run<int>(
            kind,
            []() -> asio::awaitable<Expected<int>> {
                throw std::runtime_error("boom");
                co_return 1;
            },
            task.done());
        runtimes_->run_blocking<int>(
            kind, []() -> Expected<int> { throw 42; }, step.done());
        expect_error(task.get(), ErrorCode::Internal, "task panicked");
        expect_error(step.get(), ErrorCode::Internal, "task panicked");

        runtimes_->run_blocking<int>(
            kind, [] { return Expected<int>(7); }, after.done());
        EXPECT_EQ(after.get().value(), 7);
    }
}

TEST_F(RuntimesTest, BodyErrorsPassUnchanged) {
    Answer<int> a;
    runtimes_->run_blocking<int>(
        RuntimeKind::Utility,
        [] {
            return Expected<int>(fail(
                CoreError(ErrorCode::NotFound, "account 7").with_param("id", std::int64_t{7})));
        },
        a.done());
    auto r = a.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(r.error().message(), "account 7");
    ASSERT_EQ(r.error().params().size(), 1u);
}

// Tasks still waiting and blocking steps never started when their runtime
// shuts down are dropped, and their callers hear so.
TEST_F(RuntimesTest, WorkDroppedWithItsRuntimeAnswersTaskCancelled) {
    Answer<int> waiting;
    runtimes_->run<int>(
        RuntimeKind::Background,
        []() -> asio::awaitable<Expected<int>> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
            co_await timer.async_wait(asio::use_awaitable);
            co_return 1;
        },
        waiting.done());

    // Occupy the whole "utility" pool, then queue one more step behind it.
    const unsigned pool = 2 * runtimes_->worker_threads(RuntimeKind::Utility);
    std::latch started(pool);
    std::latch release(1);
    std::vector<std::unique_ptr<Answer<int>>> busy;
    for (unsigned i = 0; i < pool; ++i) {
        busy.push_back(std::make_unique<Answer<int>>());
        runtimes_->run_blocking<int>(
            RuntimeKind::Utility,
            [&] {
                started.count_down();
                release.wait();
                return Expected<int>(1);
            },
            busy.back()->done());
    }
    started.wait();
    Answer<int> queued;
    runtimes_->run_blocking<int>(
        RuntimeKind::Utility, [] { return Expected<int>(2); }, queued.done());

    runtimes_->close();
    runtimes_->hand_off(std::chrono::steady_clock::now() + 10s);
    expect_error(waiting.get(), ErrorCode::Internal, "task cancelled");
    release.count_down();
    for (auto& b : busy) EXPECT_EQ(b->get().value(), 1);  // running steps run to their end
    expect_error(queued.get(), ErrorCode::Internal, "task cancelled");
    EXPECT_TRUE(testing::eventually([&] { return runtimes_->all_ended(); }));
}

TEST_F(RuntimesTest, ACallerThatStopsWaitingDoesNotStopTheWork) {
    std::latch release(1);
    std::promise<void> finished;
    std::atomic<int> answers{0};
    CallHandle step = runtimes_->run_blocking<int>(
        RuntimeKind::User,
        [&] {
            release.wait();
            finished.set_value();
            return Expected<int>(1);
        },
        [&](Expected<int>) { ++answers; });
    step.cancel();
    step.cancel();

    std::promise<void> task_finished;
    CallHandle task = runtimes_->run<int>(
        RuntimeKind::User,
        [&]() -> asio::awaitable<Expected<int>> {
            co_await runtimes_->await_blocking<int>(RuntimeKind::User, [&] {
                release.wait();
                return Expected<int>(1);
            });
            task_finished.set_value();
            co_return 2;
        },
        [&](Expected<int>) { ++answers; });
    task.cancel();

    release.count_down();
    finished.get_future().wait();
    task_finished.get_future().wait();
    ASSERT_TRUE(testing::shut_down(*runtimes_));
    EXPECT_EQ(answers.load(), 0);
}

TEST_F(RuntimesTest, CoroutineBodiesAwaitBlockingStepsAndOtherRuntimes) {
    Answer<int> a;
    runtimes_->run<int>(
        RuntimeKind::User,
        [rt = runtimes_]() -> asio::awaitable<Expected<int>> {
            auto step = co_await rt->await_blocking<int>(RuntimeKind::Background, [] {
                return Expected<int>(current_thread_name() == "veravode-background" ? 20 : -1);
            });
            if (!step) co_return std::unexpected(step.error());
            // Resumed on its own runtime.
            if (current_thread_name() != "veravode-user") co_return -1;
            auto inner = co_await rt->await_run<int>(
                RuntimeKind::Utility, []() -> asio::awaitable<Expected<int>> { co_return 22; });
            if (!inner) co_return std::unexpected(inner.error());
            auto failed = co_await rt->await_blocking<int>(
                RuntimeKind::Utility, []() -> Expected<int> { throw std::logic_error("x"); });
            if (failed || failed.error().message() != "task panicked") co_return -1;
            co_return *step + *inner;
        },
        a.done());
    EXPECT_EQ(a.get().value(), 42);
}

TEST_F(RuntimesTest, EveryCallIsAnsweredExactlyOnce) {
    constexpr int kCalls = 2000;
    std::atomic<int> answers{0};
    std::latch all(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto kind = kRuntimeKinds[static_cast<std::size_t>(i) % kRuntimeCount];
        auto done = [&](Expected<int> r) {
            if (r) ++answers;
            all.count_down();
        };
        if (i % 2 == 0) {
            runtimes_->run<int>(
                kind, [i]() -> asio::awaitable<Expected<int>> { co_return i; }, done);
        } else {
            runtimes_->run_blocking<int>(
                kind, [i] { return Expected<int>(i); }, done);
        }
    }
    all.wait();
    ASSERT_TRUE(testing::shut_down(*runtimes_));
    EXPECT_EQ(answers.load(), kCalls);
}

asio::awaitable<void> report_thread(std::promise<std::string>* where) {
    where->set_value(std::string(current_thread_name()));
    co_return;
}

asio::awaitable<void> spawn_again(std::shared_ptr<Runtimes> runtimes, int depth,
                                  std::promise<std::string>* where) {
    // Still inside the runtime that started us: spawning on it again must
    // neither run in place under its lock nor wait for itself.
    const auto& handle = runtimes->handle(RuntimeKind::Background);
    if (depth == 0) {
        handle.spawn(report_thread(where));
    } else {
        handle.spawn(spawn_again(runtimes, depth - 1, where));
    }
    co_return;
}

TEST_F(RuntimesTest, DetachedTasksRunOnTheirHandle) {
    std::promise<std::string> where;
    ASSERT_TRUE(runtimes_->handle(RuntimeKind::Background).spawn(report_thread(&where)));
    EXPECT_EQ(where.get_future().get(), "veravode-background");

    std::promise<std::string> nested;
    ASSERT_TRUE(
        runtimes_->handle(RuntimeKind::Background).spawn(spawn_again(runtimes_, 3, &nested)));
    EXPECT_EQ(nested.get_future().get(), "veravode-background");
    ASSERT_TRUE(testing::shut_down(*runtimes_));
    EXPECT_FALSE(runtimes_->handle(RuntimeKind::Background).spawn_blocking([] {}));
}

}  // namespace
}  // namespace fm::ffi

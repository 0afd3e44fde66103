#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "ffi/call.h"
#include "ffi/core.h"
#include "ffi/tests/runtime_test_support.h"

namespace fm::ffi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NoCredentials : public CredentialProvider {
  public:
    HostCancelToken access_token(std::int64_t, Completion<Token> done) override {
        done(std::unexpected(to_ffi_error(CoreError(ErrorCode::CredentialsUnavailable, "none"))));
        return {};
    }
    HostCancelToken oauth_token(std::int64_t id, bool, Completion<Token> done) override {
        return access_token(id, std::move(done));
    }
    HostCancelToken password(std::int64_t, Completion<Secret> done) override {
        done(std::unexpected(to_ffi_error(CoreError(ErrorCode::CredentialsUnavailable, "none"))));
        return {};
    }
};

// A store stand-in that records the shutdown's requests; its writer thread
// "ends" once it is told to stop, unless the test says it hangs.
class RecordingStore : public StoreStop {
  public:
    explicit RecordingStore(bool writer_hangs = false) : writer_hangs_(writer_hangs) {}

    void raise_closing() override { record("closing"); }
    void stop_contacts_worker() override { record("contacts"); }
    void close_readers() override { record("readers"); }
    void stop_writer() override {
        record("writer");
        if (!writer_hangs_) writer_stopped_ = true;
    }
    void interrupt_readers() override { ++interrupts_; }
    bool writer_ended() const override { return writer_stopped_; }
    bool contacts_worker_ended() const override { return true; }
    void join_threads() override { ++joins_; }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int interrupts() const { return interrupts_; }
    int joins() const { return joins_; }

  private:
    void record(std::string what) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(what));
    }

    const bool writer_hangs_;
    std::atomic<bool> writer_stopped_{false};
    std::atomic<int> interrupts_{0};
    std::atomic<int> joins_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::shared_ptr<Core> make_core(std::shared_ptr<StoreStop> store = nullptr,
                                Runtimes::Options options = {}) {
    auto runtimes = Runtimes::build(std::move(options));
    EXPECT_TRUE(runtimes.has_value());
    return Core::assemble({"/tmp/feldmirran-data", {}}, std::make_shared<NoCredentials>(),
                          std::move(*runtimes), std::move(store));
}

bool all_threads_ended(const Core& core) {
    return testing::eventually([&] { return core.runtimes()->live_threads() == 0; });
}

TEST(Core, VersionAndDataDir) {
    EXPECT_EQ(Core::version(), (CoreVersion{"0.1.0", std::nullopt}));
    auto core = make_core();
    EXPECT_EQ(core->data_dir(), "/tmp/feldmirran-data");
    EXPECT_TRUE(core->shutdown());
}

TEST(Core, OpenBuildsTheRuntimes) {
    auto core = Core::open({"/tmp/x", {}}, std::make_shared<NoCredentials>());
    ASSERT_TRUE(core.has_value());
    EXPECT_GT((*core)->runtimes()->live_threads(), 0u);
    EXPECT_TRUE((*core)->shutdown());
    EXPECT_EQ((*core)->runtimes()->live_threads(), 0u);
}

TEST(Core, OpenRefusesAMissingCredentialProvider) {
    auto core = Core::open({"/tmp/x", {}}, nullptr);
    ASSERT_FALSE(core.has_value());
    EXPECT_EQ(core.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(core.error().detail, "Failed to convert arg 'credentials':\nno host object");
}

TEST(Core, ADataKeyOfTheWrongLengthBuildsNothing) {
    // Threads of earlier cores may still be leaving.
    ASSERT_TRUE(
        testing::eventually([] { return testing::thread_names().count("veravode-user") == 0; }));
    for (std::size_t length : {0u, 31u, 33u}) {
        auto core = Core::open_unlocked({"/tmp/x", {}}, std::make_shared<NoCredentials>(),
                                        std::vector<std::uint8_t>(length, 0xA5));
        ASSERT_FALSE(core.has_value());
        EXPECT_EQ(core.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(core.error().key, "error.invalid_argument");
        EXPECT_EQ(core.error().detail, "data key of " + std::to_string(length) + " bytes");
        EXPECT_TRUE(core.error().params.empty());
        EXPECT_EQ(testing::thread_names().count("veravode-user"), 0u);
    }
    auto core = Core::open_unlocked({"/tmp/x", {}}, std::make_shared<NoCredentials>(),
                                    std::vector<std::uint8_t>(32, 0xA5));
    ASSERT_TRUE(core.has_value());
    EXPECT_TRUE((*core)->shutdown());
}

TEST(Core, BeginShutdownOnlyRaisesTheStopFlag) {
    auto core = make_core();
    core->begin_shutdown();
    core->begin_shutdown();
    EXPECT_TRUE(core->stopping());
    testing::Answer<int> a;
    core->runtimes()->run_blocking<int>(
        RuntimeKind::User, [] { return Expected<int>(5); }, a.done());
    EXPECT_EQ(a.get().value(), 5);
    EXPECT_TRUE(core->shutdown());
}

TEST(Core, AnIdleCoreShutsDownWellBeforeTheDeadline) {
    auto store = std::make_shared<RecordingStore>();
    auto core = make_core(store);
    const auto start = Clock::now();
    EXPECT_TRUE(core->shutdown());
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(core->stopping());
    EXPECT_EQ(core->runtimes()->live_threads(), 0u);
    EXPECT_EQ(store->requests(),
              (std::vector<std::string>{"closing", "contacts", "readers", "writer"}));
    EXPECT_GE(store->interrupts(), 1);
    EXPECT_EQ(store->joins(), 1);

    // A second call starts nothing new, repeats the store's requests and
    // still finds everything ended.
    EXPECT_TRUE(core->shutdown());
    EXPECT_EQ(store->requests().size(), 8u);
}

TEST(Core, AfterShutdownEveryWrappedCallAnswersCoreShutDown) {
    auto core = make_core();
    ASSERT_TRUE(core->shutdown());
    for (RuntimeKind kind : kRuntimeKinds) {
        std::optional<Result<int>> answer;
        call_blocking<int>(
            core->runtimes(), kind, [] { return Expected<int>(1); },
            [&](Result<int> r) { answer = std::move(r); });
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->has_value());
        EXPECT_EQ(answer->error().code, ErrorCode::Cancelled);
        EXPECT_EQ(answer->error().detail, "core shut down");
        EXPECT_EQ(answer->error().key, "error.cancelled");
    }
}

// The app quits on time even when a blocking step never returns: the call
// comes back at its deadline with false and leaves the stuck thread behind.
TEST(Core, AStuckBlockingStepMakesTheAnswerFalseAtTheDeadline) {
    auto core = make_core();
    std::latch started(1);
    std::latch release(1);
    testing::Answer<int> stuck;
    core->runtimes()->run_blocking<int>(
        RuntimeKind::User,
        [&] {
            started.count_down();
            release.wait();
            return Expected<int>(1);
        },
        stuck.done());
    started.wait();

    const auto start = Clock::now();
    EXPECT_FALSE(core->shutdown());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, Core::kShutdownDeadline);
    EXPECT_LT(took, Core::kShutdownDeadline + 500ms);
    EXPECT_GT(core->runtimes()->live_threads(), 0u);

    release.count_down();
    EXPECT_EQ(stuck.get().value(), 1);  // the step ran to its end
    ASSERT_TRUE(all_threads_ended(*core));
    // The "user" runtime did not end in time; later calls keep saying so.
    EXPECT_FALSE(core->shutdown_within(50ms));
}

TEST(Core, AStoreWriterThatDoesNotEndMakesTheAnswerFalse) {
    auto store = std::make_shared<RecordingStore>(/*writer_hangs=*/true);
    auto core = make_core(store);
    EXPECT_FALSE(core->shutdown_within(100ms));
    EXPECT_GT(store->interrupts(), 1);  // readers interrupted again on every poll
    EXPECT_EQ(store->joins(), 0);
    EXPECT_EQ(core->runtimes()->live_threads(), 0u);
}

TEST(Core, AShutdownThreadThatCannotStartMakesTheAnswerFalse) {
    auto core = make_core(nullptr, {.start_shutdown_thread = [](auto) { return false; }});
    EXPECT_FALSE(core->shutdown_within(200ms));
    EXPECT_TRUE(core->runtimes()->fallback());
    ASSERT_TRUE(all_threads_ended(*core));
    EXPECT_FALSE(core->shutdown_within(20ms));
}

TEST(Core, DroppingTheCoreStopsItsRuntimes) {
    auto core = make_core();
    auto runtimes = core->runtimes();
    core.reset();
    EXPECT_TRUE(testing::eventually([&] { return runtimes->live_threads() == 0; }));
    testing::Answer<int> a;
    runtimes->run_blocking<int>(
        RuntimeKind::User, [] { return Expected<int>(1); }, a.done());
    EXPECT_EQ(a.get().error().message(), "core shut down");
}

}  // namespace
}  // namespace fm::ffi

// The storage cleanup of the core object against a real store with deleted
// mail and dead pack space: the start and run-now contracts, a manual run
// that frees the space, pausing while the device is not ready, the limit of
// five failed steps, and the status that is recomputed at most once a minute.
// Timings are shortened and the clocks injected, so nothing waits for real
// beyond a few milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <tuple>

#include "ffi/storage.h"
#include "ffi/tests/protection_test_support.h"
#include "store/tests/blob_fixture.h"
#include "store/tests/store_fixture.h"
#include "support/temp_dir.h"

namespace fm::ffi {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kDay = 86'400;

class PlayedCleanupHost : public StorageCleanupHost, public testing::Recorder<FfiStorageStatus> {
  public:
    FfiCleanupConditions cleanup_conditions() override {
        ++condition_calls;
        FfiCleanupConditions c;
        c.device_ready = ready.load();
        c.on_ac_power = power.load();
        c.in_window = window.load();
        return c;
    }
    void on_storage_status(FfiStorageStatus status) override {
        // Plays a device that stops being ready once a run has made progress.
        if (not_ready_after_progress.load() && status.cleanup_running && status.progress_done > 0) {
            not_ready_after_progress = false;
            ready = false;
        }
        record(std::move(status));
    }
    std::atomic<bool> ready{true}, power{true}, window{false};
    std::atomic<bool> not_ready_after_progress{false};
    std::atomic<int> condition_calls{0};
};

bool same(const FfiStorageStatus& a, const FfiStorageStatus& b) {
    auto tie = [](const FfiStorageStatus& s) {
        return std::tie(s.store_bytes, s.freeable_bytes, s.cleanup_running, s.cleanup_paused,
                        s.progress_done, s.progress_total, s.last_cleanup_at, s.reusable_bytes,
                        s.freed_bytes, s.reused_bytes);
    };
    return tie(a) == tie(b);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class StorageCleanupTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        auto opened = Core::open({(dir_.path() / "data").string(), {}},
                                 std::make_shared<testing::NoCredentials>());
        ASSERT_TRUE(opened) << opened.error().detail;
        core_ = *opened;
        state_ = core_->storage_cleanup_state();
        std::lock_guard lock(state_->timings_mutex);
        state_->timings.start_delay = 1h;  // only a request wakes the task
        state_->timings.not_ready_wait = 1h;
        state_->timings.retry_wait = 5ms;
        state_->timings.idle_recheck_max = 1h;
        state_->timings.step_pause_active = 1ms;
        state_->timings.step_pause_idle = 1ms;
        state_->timings.step_check_interval = 5ms;
    }
    void TearDown() override {
        if (core_) {
            EXPECT_TRUE(core_->shutdown());
        }
    }
    const store::Store& store() const { return *core_->store(); }

    // 60 blobs of 40 kB, two days old; every second one is still referenced,
    // so the first pack holds about 1.2 MB of dead space.
    void add_dead_space() {
        const std::int64_t old = store::testing::unix_now() - 2 * kDay;
        for (int i = 0; i < 60; ++i) {
            auto id = store::testing::put_blob(store(), store::testing::random_bytes(40'000, 7 + i), old);
            ASSERT_TRUE(id);
            if (i % 2 == 0) store::testing::reference_blob(store(), i + 1, *id);
        }
    }
    std::int64_t unreferenced_blobs() {
        return store::testing::read_int(
            store(), "SELECT count(*) FROM blob_pack WHERE id NOT IN (SELECT blob_id FROM attachment_text)");
    }
    Result<FfiStorageStatus> refresh() {
        return testing::wait_for<FfiStorageStatus>(
            [&](Completion<FfiStorageStatus> done) { return core_->refresh_storage_status(std::move(done)); });
    }

    std::shared_ptr<Core> core_;
    std::shared_ptr<StorageCleanupState> state_;
    std::shared_ptr<PlayedCleanupHost> host_ = std::make_shared<PlayedCleanupHost>();
};

TEST_F(StorageCleanupTest, StartAndRunNowAreRefusedOutOfOrder) {
    auto early = core_->clean_storage_now();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(early.error().detail, "storage cleanup not started");
    EXPECT_TRUE(same(*state_->status.borrow(), FfiStorageStatus{}));
    EXPECT_FALSE(state_->run_requested.load());

    auto no_host = core_->start_storage_cleanup(nullptr);
    ASSERT_FALSE(no_host);
    EXPECT_EQ(no_host.error().code, ErrorCode::InvalidArgument);

    ASSERT_TRUE(core_->start_storage_cleanup(host_));
    // The host sees the status at once: nothing measured yet.
    EXPECT_TRUE(host_->wait_for([](const FfiStorageStatus& s) { return same(s, FfiStorageStatus{}); }));
    auto again = core_->start_storage_cleanup(host_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(again.error().detail, "storage cleanup already started");
}

TEST_F(StorageCleanupTest, AManualRunFreesTheDeadSpaceEvenWhenTheDeviceIsNotReady) {
    ASSERT_NO_FATAL_FAILURE(add_dead_space());
    auto before = refresh();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->store_bytes);
    EXPECT_EQ(before->last_cleanup_at, std::nullopt);
    EXPECT_EQ(unreferenced_blobs(), 30);

    host_->ready = false;
    ASSERT_TRUE(core_->start_storage_cleanup(host_));
    // Two requests before the task wakes make one run.
    ASSERT_TRUE(core_->clean_storage_now());
    EXPECT_TRUE(state_->status.borrow()->cleanup_running);
    ASSERT_TRUE(core_->clean_storage_now());
    ASSERT_TRUE(wait_until([&] { return state_->finished_runs.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state_->finished_runs.load(), 1u);

    const FfiStorageStatus after = *state_->status.borrow();
    EXPECT_FALSE(after.cleanup_running);
    EXPECT_FALSE(after.cleanup_paused);
    EXPECT_GT(after.freed_bytes, 0u);
    EXPECT_EQ(after.freeable_bytes, 0u);
    EXPECT_TRUE(after.last_cleanup_at);
    EXPECT_EQ(after.progress_done, after.progress_total);
    EXPECT_LT(*after.store_bytes, *before->store_bytes);
    EXPECT_EQ(unreferenced_blobs(), 0);
    // The host was told the end of the run.
    EXPECT_TRUE(host_->wait_for([&](const FfiStorageStatus& s) { return same(s, after); }));
}

TEST_F(StorageCleanupTest, ARunPausesWhileTheDeviceIsNotReadyAndResumes) {
    ASSERT_NO_FATAL_FAILURE(add_dead_space());
    host_->not_ready_after_progress = true;
    {
        std::lock_guard lock(state_->timings_mutex);
        state_->timings.start_delay = 0ms;  // never ran: a run is due at once
        state_->timings.not_ready_wait = 10ms;
    }
    ASSERT_TRUE(core_->start_storage_cleanup(host_));
    ASSERT_TRUE(host_->wait_for(
        [](const FfiStorageStatus& s) { return s.cleanup_running && s.cleanup_paused; }));
    EXPECT_EQ(state_->finished_runs.load(), 0u);
    EXPECT_TRUE(state_->status.borrow()->cleanup_running);

    host_->ready = true;
    ASSERT_TRUE(wait_until([&] { return state_->finished_runs.load() == 1; }));
    EXPECT_FALSE(state_->status.borrow()->cleanup_paused);
    EXPECT_EQ(unreferenced_blobs(), 0);
}

TEST_F(StorageCleanupTest, FiveFailedStepsInARowDropTheRunFourAndASuccessDoNot) {
    // A scrub run empties the WAL at its end; a reader in a read transaction
    // over a newer write keeps it from doing so, which fails the step.
    ASSERT_TRUE(store::testing::exec_job(store(), "UPDATE storage_state SET scrub_until = " +
                                                      std::to_string(store::testing::unix_now() + kDay)));
    auto reader = store::read::acquire_reader(store());
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->exec("BEGIN; SELECT count(*) FROM blob_small;"));
    ASSERT_TRUE(store::testing::exec_job(store(), "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));

    host_->ready = false;
    ASSERT_TRUE(core_->start_storage_cleanup(host_));
    ASSERT_TRUE(core_->clean_storage_now());
    ASSERT_TRUE(wait_until([&] { return !state_->status.borrow()->cleanup_running; }));
    EXPECT_EQ(state_->finished_runs.load(), 0u);
    EXPECT_FALSE(state_->run_requested.load());
    EXPECT_FALSE(state_->status.borrow()->cleanup_paused);

    // Again, but the reader lets go after the fourth failure.
    {
        std::lock_guard lock(state_->timings_mutex);
        state_->timings.retry_wait = 1h;
    }
    ASSERT_TRUE(core_->clean_storage_now());
    ASSERT_TRUE(wait_until([&] { return state_->failed_steps.load() == 1; }));
    for (int n = 2; n <= 4; ++n) {
        ASSERT_TRUE(core_->clean_storage_now());  // ends the back-off sleep
        ASSERT_TRUE(wait_until([&] { return state_->failed_steps.load() == n; })) << n;
    }
    ASSERT_TRUE((*reader)->exec("COMMIT"));
    ASSERT_TRUE(core_->clean_storage_now());
    ASSERT_TRUE(wait_until([&] { return state_->finished_runs.load() == 1; }));
    EXPECT_EQ(state_->failed_steps.load(), 0);
    EXPECT_FALSE(state_->status.borrow()->cleanup_running);
}

TEST_F(StorageCleanupTest, TheStatusIsRecomputedAtMostOnceAMinute) {
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto origin = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(state_->timings_mutex);
        state_->clock.monotonic = [now, origin] { return origin + std::chrono::seconds(now->load()); };
    }
    auto first = refresh();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->store_bytes);
    ASSERT_NO_FATAL_FAILURE(add_dead_space());

    *now = 10;
    auto cached = refresh();
    ASSERT_TRUE(cached);
    EXPECT_TRUE(same(*cached, *first));

    *now = 61;
    auto fresh = refresh();
    ASSERT_TRUE(fresh);
    EXPECT_GT(*fresh->store_bytes, *first->store_bytes);
    EXPECT_GT(fresh->freeable_bytes, 0u);

    EXPECT_TRUE(core_->shutdown());
    auto late = refresh();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().detail, "core shut down");
    core_.reset();
}

}  // namespace
}  // namespace fm::ffi

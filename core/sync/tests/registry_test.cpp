#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "imap/error.h"
#include "support/temp_dir.h"
#include "sync/account.h"
#include "sync/lib.h"
#include "sync/lifecycle.h"

namespace fm::sync {
namespace {

using namespace std::chrono_literals;

class RegistryTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        auto store = store::Store::open(dir_.path() / "store", nullptr);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        engine_ = lifecycle::new_sync_engine(std::move(*store), TaskRuntime{}, nullptr);
    }
    SyncRegistry& registry() { return engine_->registry(); }

    std::shared_ptr<SyncEngineHandle> engine_;
};

// Whether the receiver was woken since it last looked, marking it seen.
template <typename T>
bool woken(WatchReceiver<T>& rx) {
    return rx.borrow_and_update().has_changed();
}

SyncState headers(std::int64_t mailbox, std::uint64_t done) {
    return {SyncState::Syncing{SyncPhase{SyncPhase::Headers{mailbox, done, 50}}}};
}

TEST_F(RegistryTest, SettingsStartWithTheirDefaultsInRecordOrder) {
    const SyncSettings s = lib::settings_snapshot(registry());
    EXPECT_EQ(s.graph.base_url, kDefaultGraphBaseUrl);
    EXPECT_TRUE(s.graph.extra_roots.empty());
    const Duration durations[] = {s.graph.connect_limit,        s.graph.request_limit,
                                  s.default_sync_interval,      s.reconnect_backoff_base,
                                  s.reconnect_backoff_max,      s.imap_time_limit,
                                  s.outbox_interval,            s.sent_refresh_delay,
                                  s.credentials_retry_pause,    s.lifecycle_wait_limit,
                                  s.smtp_connect_limit,         s.smtp_command_limit,
                                  s.smtp_data_limit,            s.smtp_data_end_limit};
    const std::chrono::seconds expected[] = {15s, 120s, 300s, 1s,  300s, 60s, 30s,
                                             3s,  300s, 10s,  15s, 60s,  120s, 600s};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(durations[i], expected[i]) << "duration " << i;
    EXPECT_EQ(s.body_batch_max_messages, 100u);
    EXPECT_EQ(s.body_batch_max_bytes, 2'097'152u);
    EXPECT_EQ(s.body_candidates_per_round, 2000u);
    EXPECT_EQ(s.body_auto_max_size, 10'485'760u);
    EXPECT_TRUE(s.idle_switch);
    EXPECT_TRUE(s.background_body_downloads);
}

TEST_F(RegistryTest, ExtraRootsAreUnsetUntilGivenAndCopiedOut) {
    EXPECT_TRUE(lib::extra_roots(registry()).empty());
    auto same = lifecycle::set_extra_root_certificates(engine_, {{0x30, 0x82}, {0x30, 0x01}});
    EXPECT_EQ(same, engine_);
    EXPECT_EQ(lib::extra_roots(registry()),
              (std::vector<std::vector<std::uint8_t>>{{0x30, 0x82}, {0x30, 0x01}}));
}

TEST_F(RegistryTest, OnlyAChangedFetchIntervalWakesReceivers) {
    auto rx = lifecycle::subscribe_fetch_interval(registry());
    EXPECT_EQ(*rx.borrow(), FetchInterval::automatic());
    EXPECT_FALSE(woken(rx));

    struct Step {
        FetchInterval value;
        bool wakes;
    };
    const Step steps[] = {
        {FetchInterval::automatic(), false},       {FetchInterval::every_seconds(300), true},
        {FetchInterval::every_seconds(300), false}, {FetchInterval::every_seconds(600), true},
        {FetchInterval::manual(), true},            {FetchInterval::manual(), false},
        {FetchInterval::automatic(), true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        lifecycle::set_fetch_interval(registry(), steps[i].value);
        EXPECT_EQ(woken(rx), steps[i].wakes) << "step " << i;
        EXPECT_EQ(*rx.borrow(), steps[i].value) << "step " << i;
    }
}

TEST_F(RegistryTest, AnUnchangedAccountStateWakesNobody) {
    auto rx = lifecycle::subscribe_sync_states(registry());
    struct Step {
        std::int64_t account;
        SyncState state;
        bool wakes;
    };
    const Step steps[] = {
        {1, {SyncState::Connecting{}}, true},  // the first state of an account
        {1, {SyncState::Connecting{}}, false},
        {2, {SyncState::Connecting{}}, true},
        {1, headers(7, 10), true},
        {1, headers(7, 10), false},
        {1, headers(7, 20), true},
        {1, headers(8, 20), true},
        {1, {SyncState::Error{101, 1000}}, true},
        {1, {SyncState::Error{101, 1000}}, false},
        {1, {SyncState::Error{101, 1060}}, true},  // a later next attempt is a change
        {1, {SyncState::Idle{5}}, true},
        {1, {SyncState::Idle{5}}, false},
        {1, {SyncState::Offline{}}, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        lifecycle::record_account_state(registry(), steps[i].account, steps[i].state);
        EXPECT_EQ(woken(rx), steps[i].wakes) << "step " << i;
    }
    const auto map = *rx.borrow();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(1), SyncState{SyncState::Offline{}});

    auto status_rx = lifecycle::subscribe_state_sync_status(registry());
    const StateSyncStatus synced{StateSyncStatus::State::Synced, std::nullopt};
    lifecycle::record_state_sync_status(registry(), 1, synced);
    EXPECT_TRUE(woken(status_rx));
    lifecycle::record_state_sync_status(registry(), 1, synced);
    EXPECT_FALSE(woken(status_rx));
    lifecycle::record_state_sync_status(registry(), 1, {StateSyncStatus::State::Synced, ""});
    EXPECT_TRUE(woken(status_rx)) << "an empty text differs from none";
    EXPECT_EQ(lifecycle::state_sync_status_snapshot(registry()).size(), 1u);
}

TEST_F(RegistryTest, NewMailKeepsTheLast256Messages) {
    auto rx = lifecycle::subscribe_new_mail(registry());
    for (std::int64_t i = 0; i < 300; ++i) (void)registry().new_mail.send({{i}, 1});
    auto gap = rx.try_receive();
    ASSERT_FALSE(gap.has_value());
    EXPECT_EQ(gap.error().kind(), ChannelErrorKind::Lagged);
    EXPECT_EQ(gap.error().lagged_count(), 44u);
    auto next = rx.try_receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->message_ids, std::vector<std::int64_t>{44});
}

TEST_F(RegistryTest, WaitersOfOneMessageAreAnsweredOnceInOrder) {
    auto [tx1, rx1] = oneshot<BodyOutcome>();
    auto [tx2, rx2] = oneshot<BodyOutcome>();
    auto [tx3, rx3] = oneshot<BodyOutcome>();
    EXPECT_TRUE(lifecycle::add_waiter(registry(), 9, std::move(tx1)));
    EXPECT_FALSE(lifecycle::add_waiter(registry(), 9, std::move(tx2)));
    EXPECT_FALSE(lifecycle::add_waiter(registry(), 9, std::move(tx3)));
    { auto gone = std::move(rx2); }  // this caller stopped waiting

    lifecycle::complete_waiters(registry(), 9, BodyOutcome{});
    EXPECT_TRUE(rx1.try_receive().has_value());
    EXPECT_TRUE(rx3.try_receive().has_value());
    lifecycle::complete_waiters(registry(), 9, BodyOutcome{});  // no entry: nothing

    // A caller after the completion is the first of the next download.
    auto [tx4, rx4] = oneshot<BodyOutcome>();
    EXPECT_TRUE(lifecycle::add_waiter(registry(), 9, std::move(tx4)));
    lifecycle::complete_waiters(registry(), 9,
                                std::unexpected(CoreError(ErrorCode::Io, "io: reset")));
    auto failed = rx4.try_receive();
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().message(), "io: reset");
}

TEST_F(RegistryTest, EndedBodyDownloadsFailEveryPendingWaiter) {
    auto [tx1, rx1] = oneshot<BodyOutcome>();
    auto [tx2, rx2] = oneshot<BodyOutcome>();
    auto [tx3, rx3] = oneshot<BodyOutcome>();
    lifecycle::add_waiter(registry(), 1, std::move(tx1));
    lifecycle::add_waiter(registry(), 2, std::move(tx2));
    lifecycle::add_waiter(registry(), 3, std::move(tx3));

    std::vector<std::int64_t> in_flight{1, 2};
    account::fail_pending_bodies(in_flight, registry());
    EXPECT_TRUE(in_flight.empty());
    for (auto* rx : {&rx1, &rx2}) {
        auto r = rx->try_receive();
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->has_value());
        EXPECT_EQ(r->error().code(), ErrorCode::Cancelled);
        EXPECT_EQ(r->error().message(), "body download ended");
        EXPECT_TRUE(r->error().params().empty());
    }
    EXPECT_FALSE(rx3.try_receive().has_value()) << "not in flight: still waiting";
}

TEST(SyncErrors, AccountRemoved) {
    const CoreError removed = lifecycle::account_removed_error();
    EXPECT_EQ(removed.code(), ErrorCode::NotFound);
    EXPECT_EQ(removed.message(), "account removed");
    EXPECT_TRUE(removed.params().empty());
}

TEST(SyncErrors, SessionResultsBecomeCoreResults) {
    EXPECT_EQ(imap::session::map_core_error(imap::Result<int>(7)), Expected<int>(7));
    EXPECT_TRUE(imap::session::map_core_error(imap::Result<void>()).has_value());
    auto error = imap::Error::network("Connection reset by peer");
    auto mapped = imap::session::map_core_error(imap::Result<int>(std::unexpected(error)));
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(mapped.error(), imap::session::to_core_error(error));
    EXPECT_EQ(mapped.error().number(), 200u);
}

}  // namespace
}  // namespace fm::sync

// Holding accounts still against live sync: pause, disable, enable, delete
// and verify on a real store with a private Dovecot, and the requeue of the
// operations a stopped task was executing.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "imap/tests/live_support.h"
#include "store/accounts.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"
#include "sync/lifecycle_stop.h"
#include "sync/tests/engine_fixture.h"

namespace fm::sync {
namespace {

using fm::imap::testing::der_of;
using fm::testing::Dovecot;
using namespace std::chrono_literals;

using engine_testing::wait;

// The engine fixture, with the holds a test leaves forgotten before the
// accounts are aborted.
class Lifecycle : public engine_testing::Engine {
  protected:
    ~Lifecycle() override {
        std::lock_guard lock(engine_->holds_mutex);
        for (auto& [id, g] : engine_->holds) g.forget();
        engine_->holds.clear();
    }

    const std::shared_ptr<SyncRegistry>& registry() { return engine_->shared_registry(); }

    template <typename T>
    T run(asio::awaitable<T> task) {
        std::promise<T> promise;
        auto answer = promise.get_future();
        auto body = [](asio::awaitable<T> t, std::promise<T> p) -> asio::awaitable<void> {
            p.set_value(co_await std::move(t));
        };
        asio::co_spawn(io_, body(std::move(task), std::move(promise)), asio::detached);
        return answer.get();
    }

    std::int64_t add_account(const Dovecot& dovecot, std::string password) {
        return Engine::add_account("localhost", dovecot.imaps_port(), std::string(Dovecot::kUser),
                                   std::move(password), der_of(dovecot.cert_pem()));
    }

    bool has_task(std::int64_t id) {
        std::lock_guard lock(registry()->gates.mutex);
        return lifecycle::gate_entry(registry()->gates, id).task.has_value();
    }
    std::pair<std::uint32_t, std::uint32_t> gate(std::int64_t id) {
        std::lock_guard lock(registry()->gates.mutex);
        auto& e = lifecycle::gate_entry(registry()->gates, id);
        return {e.state, e.holds};
    }
    std::vector<std::int64_t> ints(std::string sql) {
        auto r = store::read::with_reader(
            *store_, [&](store::Connection& c) -> Expected<std::vector<std::int64_t>> {
                auto st = c.cached(sql);
                if (!st) return std::unexpected(std::move(st.error()));
                return store::row::collect_rows(**st, store::row::integer_row);
            });
        if (!r) throw std::runtime_error("read: " + r.error().message());
        return *r;
    }
};

TEST(RequeueDelay, DoublesFromFiftyMillisecondsUpToFiveSeconds) {
    const std::int64_t expected[] = {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
    for (std::uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(lifecycle::requeue_delay(i).count(), expected[i]) << "attempt " << i;
    EXPECT_EQ(lifecycle::requeue_delay(4'000'000'000u).count(), 5000);
}

TEST_F(Lifecycle, RequeueTouchesOnlyTheAccountsRunningOperations) {
    ASSERT_TRUE(store::testing_exec(*store_,
                     "INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, state) "
                     "VALUES (1, 7, 0, '{}', 0, 1), (2, 8, 0, '{}', 0, 1), (3, 7, 0, '{}', 0, 2),"
                     " (4, 7, 0, '{}', 0, 1)"));
    wait(lifecycle::requeue_running_ops(*store_, 7, {1, 2, 3, 99}));
    EXPECT_EQ(ints("SELECT state FROM pending_op ORDER BY id"),
              (std::vector<std::int64_t>{0, 1, 0, 1}));
}

TEST_F(Lifecycle, PauseStopsTheTaskAnswersBodyWaitersAndRestartsAfterTheLastHold) {
    Dovecot dovecot;
    const auto id = add_account(dovecot, std::string(Dovecot::kPassword));
    ASSERT_TRUE(store::testing_exec(*store_, "INSERT INTO pending_op (id, account_id, kind, payload_json, "
                              "created_at, state) VALUES (11, " +
                                  std::to_string(id) + ", 0, '{}', 0, 1)"));
    lifecycle::start_account(registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();

    // A queued body request and an operation the task is executing.
    auto handle = lifecycle::running_account_handle(*registry(), id);
    ASSERT_TRUE(handle);
    auto [tx, rx] = oneshot<BodyOutcome>();
    ASSERT_TRUE(lifecycle::add_waiter(*registry(), 501, std::move(tx)));
    ASSERT_TRUE(handle->queue_request(501));
    handle->add_in_flight(11);

    const auto started = std::chrono::steady_clock::now();
    auto first = run(lib::pause_account(registry(), id));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // no run lock held: no grace wait
    EXPECT_FALSE(has_task(id));
    EXPECT_EQ(gate(id), std::make_pair(kGateHeld, 1u));
    auto outcome = rx.receive();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(outcome->error().message(), "account paused");
    EXPECT_EQ(ints("SELECT state FROM pending_op WHERE id = 11"), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(state_of(id).has_value());  // a pause leaves the state
    EXPECT_FALSE(handle->queue_request(502));  // the queue is closed

    // A second pause finds no task; the account restarts after both holds go.
    auto second = run(lib::pause_account(registry(), id));
    ASSERT_TRUE(second);
    EXPECT_EQ(gate(id), std::make_pair(kGateHeld, 2u));
    first->release();
    EXPECT_FALSE(has_task(id));
    second->release();
    EXPECT_EQ(gate(id).first, kGateOpen);
    EXPECT_TRUE(has_task(id));
    EXPECT_TRUE(wait_idle(id)) << dovecot.log_tail();
}

TEST_F(Lifecycle, PauseWaitsForTheOperationLockUpToTheGrace) {
    Dovecot dovecot;
    const auto id = add_account(dovecot, std::string(Dovecot::kPassword));
    {
        std::unique_lock lock(registry()->settings_mutex);
        registry()->settings.lifecycle_wait_limit = 300ms;
    }
    lifecycle::start_account(registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();
    auto handle = lifecycle::running_account_handle(*registry(), id);
    auto held = handle->operation_lock->try_lock();
    ASSERT_TRUE(held);
    const auto started = std::chrono::steady_clock::now();
    auto guard = run(lib::pause_account(registry(), id));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(guard);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(has_task(id));
}

TEST_F(Lifecycle, DisableEnableAndDelete) {
    Dovecot dovecot;
    const auto id = add_account(dovecot, std::string(Dovecot::kPassword));
    lifecycle::start_account(registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();

    ASSERT_TRUE(run(lib::set_account_enabled(engine_, id, false)));
    EXPECT_TRUE(lib::is_account_disabled(*engine_, id));
    EXPECT_FALSE(has_task(id));
    EXPECT_FALSE(state_of(id).has_value());  // a disable removes the state
    // Disabling again changes nothing.
    ASSERT_TRUE(run(lib::set_account_enabled(engine_, id, false)));
    EXPECT_EQ(gate(id), std::make_pair(kGateHeld, 1u));

    ASSERT_TRUE(run(lib::set_account_enabled(engine_, id, true)));
    EXPECT_FALSE(lib::is_account_disabled(*engine_, id));
    EXPECT_TRUE(wait_idle(id)) << dovecot.log_tail();

    // Delete while running, with a body waiter queued.
    auto handle = lifecycle::running_account_handle(*registry(), id);
    auto [tx, rx] = oneshot<BodyOutcome>();
    ASSERT_TRUE(lifecycle::add_waiter(*registry(), 900, std::move(tx)));
    ASSERT_TRUE(handle->queue_request(900));
    ASSERT_TRUE(run(lib::remove_account(engine_, id)));
    auto outcome = rx.receive();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_FALSE(has_task(id));
    EXPECT_EQ(gate(id).first, kGateRemoved);
    EXPECT_FALSE(state_of(id).has_value());
    EXPECT_TRUE(ints("SELECT id FROM account WHERE id = " + std::to_string(id)).empty());
    EXPECT_TRUE(ints("SELECT id FROM mailbox WHERE account_id = " + std::to_string(id)).empty());

    // Nothing starts a removed account again.
    auto paused = run(lib::pause_account(registry(), id));
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message(), "account removed");
    ASSERT_TRUE(run(lib::set_account_enabled(engine_, id, true)));
    EXPECT_FALSE(has_task(id));
}

TEST_F(Lifecycle, VerifyStartsAStoppedAccountOnlyWhenTheSignInWorks) {
    auto missing = run(lib::verify_account(registry(), 4242));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no server settings for account 4242");

    Dovecot dovecot;
    const auto id = add_account(dovecot, "wrong-password");
    auto refused = run(lib::verify_account(registry(), id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::AuthenticationFailed);
    EXPECT_FALSE(has_task(id));

    credentials_->secret = std::string(Dovecot::kPassword);
    auto ok = run(lib::verify_account(registry(), id));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(has_task(id));
    EXPECT_TRUE(wait_idle(id)) << dovecot.log_tail();
}

}  // namespace
}  // namespace fm::sync

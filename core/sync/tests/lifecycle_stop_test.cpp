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

namespace fm::sync {
namespace {

using fm::imap::testing::der_of;
using fm::testing::Dovecot;
using namespace std::chrono_literals;

class Credentials : public CredentialSource {
  public:
    asio::awaitable<Expected<Secret>> password(std::int64_t) override {
        std::lock_guard l(mutex);
        co_return Secret(secret);
    }
    asio::awaitable<Expected<AccessToken>> access_token(std::int64_t) override {
        co_return AccessToken(secret, 0);
    }
    asio::awaitable<Expected<AccessToken>> oauth_token(std::int64_t, bool) override {
        co_return AccessToken(secret, 0);
    }
    std::mutex mutex;
    std::string secret;
};

template <typename T>
T wait(store::ReplyReceiver<T> rx) {
    auto r = store::wait_reply_blocking(std::move(rx));
    if (!r) throw std::runtime_error("store job: " + r.error().message());
    return std::move(*r);
}

bool exec(const store::Store& store, std::string sql) {
    auto r = store::wait_reply_blocking(store::submit_job<std::monostate>(
        store, store::Durability::normal(), false,
        [sql = std::move(sql)](store::WriteCtx& ctx,
                               std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
            if (auto e = ctx.conn.exec(sql); !e) return std::unexpected(std::move(e.error()));
            return store::JobStep<std::monostate>::done({});
        }));
    return r.has_value();
}

class Lifecycle : public ::testing::Test {
  protected:
    Lifecycle() : guard_(asio::make_work_guard(io_)) {
        auto s = store::Store::open(dir_.path() / "store", nullptr);
        if (!s) throw std::runtime_error("store: " + s.error().message());
        store_.emplace(std::move(*s));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        credentials_ = std::make_shared<Credentials>();
        TaskRuntime runtime;
        runtime.executor = io_.get_executor();
        runtime.spawn = [this](asio::awaitable<void> t) {
            asio::co_spawn(io_, std::move(t), asio::detached);
            return true;
        };
        engine_ = lifecycle::new_sync_engine(*store_, runtime, credentials_);
    }
    ~Lifecycle() override {
        {
            std::lock_guard lock(engine_->holds_mutex);
            for (auto& [id, g] : engine_->holds) g.forget();
            engine_->holds.clear();
        }
        lifecycle::abort_all_accounts(*engine_);
        std::this_thread::sleep_for(50ms);
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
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
        store::AccountRecord record;
        record.address = std::string(Dovecot::kUser);
        record.display_name = "Test";
        const std::int64_t id = wait(store::upsert_account(*store_, record));
        store::AccountServers servers;
        servers.imap_host = "localhost";
        servers.imap_port = dovecot.imaps_port();
        servers.imap_security = store::kSecurityTls;
        servers.smtp_host = "localhost";
        servers.smtp_port = 465;
        servers.username = std::string(Dovecot::kUser);
        wait(store::set_account_servers(*store_, id, servers));
        credentials_->secret = std::move(password);
        lifecycle::set_extra_root_certificates(engine_, {der_of(dovecot.cert_pem())});
        return id;
    }

    std::optional<SyncState> state_of(std::int64_t id) {
        auto map = registry()->sync_states.borrow();
        auto it = map->find(id);
        if (it == map->end()) return std::nullopt;
        return it->second;
    }
    bool wait_idle(std::int64_t id) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (auto s = state_of(id); s && std::holds_alternative<SyncState::Idle>(s->state))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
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

    fm::testing::TempDir dir_;
    std::optional<store::Store> store_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    std::shared_ptr<Credentials> credentials_;
    std::shared_ptr<SyncEngineHandle> engine_;
};

TEST(RequeueDelay, DoublesFromFiftyMillisecondsUpToFiveSeconds) {
    const std::int64_t expected[] = {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
    for (std::uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(lifecycle::requeue_delay(i).count(), expected[i]) << "attempt " << i;
    EXPECT_EQ(lifecycle::requeue_delay(4'000'000'000u).count(), 5000);
}

TEST_F(Lifecycle, RequeueTouchesOnlyTheAccountsRunningOperations) {
    ASSERT_TRUE(exec(*store_,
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
    ASSERT_TRUE(exec(*store_, "INSERT INTO pending_op (id, account_id, kind, payload_json, "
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

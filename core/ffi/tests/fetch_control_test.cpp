// Fetching and the account lifecycle through the core object, against a real
// store and a private Dovecot: fetch all, Fetch All Mail, the fetch setting,
// disabling and enabling, updating (with and without a new password, the
// pending-actions limit), verifying and deleting an account.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "ffi/core.h"
#include "ffi/core_services.h"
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

namespace fm::ffi {
namespace {

using namespace std::chrono_literals;
using fm::testing::Dovecot;

class StoredPassword : public CredentialProvider {
  public:
    HostCancelToken access_token(std::int64_t, Completion<Token> done) override {
        done(Token{"", 0});
        return {};
    }
    HostCancelToken oauth_token(std::int64_t, bool, Completion<Token> done) override {
        done(Token{"", 0});
        return {};
    }
    HostCancelToken password(std::int64_t, Completion<Secret> done) override {
        done(Secret{std::string(Dovecot::kPassword)});
        return {};
    }
};

class Candidate : public CandidatePassword {
  public:
    explicit Candidate(std::string text) : text_(std::move(text)) {}
    HostCancelToken password(Completion<Secret> done) override {
        ++reads;
        done(Secret{text_});
        return {};
    }
    HostCancelToken commit(Completion<void> done) override {
        ++commits;
        done(Result<void>());
        return {};
    }
    std::atomic<int> reads{0};
    std::atomic<int> commits{0};

  private:
    std::string text_;
};

template <typename T>
Result<T> wait_for(const std::function<CallHandle(Completion<T>)>& call) {
    std::promise<Result<T>> promise;
    auto future = promise.get_future();
    call([&promise](Result<T> r) { promise.set_value(std::move(r)); });
    return future.get();
}

template <typename T>
T wait(store::ReplyReceiver<T> rx) {
    auto r = store::wait_reply_blocking(std::move(rx));
    if (!r) throw std::runtime_error("store job: " + r.error().message());
    return std::move(*r);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class FetchControl : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreConfig config;
        config.data_dir = (dir_.path() / "data").string();
        config.data_items.push_back(imap::testing::der_of(dovecot_.cert_pem()));
        auto opened = Core::open(config, std::make_shared<StoredPassword>());
        ASSERT_TRUE(opened) << opened.error().detail;
        core_ = *opened;
    }
    void TearDown() override { EXPECT_TRUE(core_->shutdown()); }

    const store::Store& store() { return *core_->store(); }
    sync::SyncRegistry& registry() { return core_->sync_engine()->registry(); }

    std::int64_t add_account() {
        store::AccountRecord record;
        record.address = std::string(Dovecot::kUser);
        record.display_name = "Work";
        const auto id = wait(store::upsert_account(store(), record));
        store::AccountServers servers;
        servers.imap_host = "localhost";
        servers.imap_port = dovecot_.imaps_port();
        servers.imap_security = store::kSecurityTls;
        servers.smtp_host = "localhost";
        servers.smtp_port = 465;
        servers.username = std::string(Dovecot::kUser);
        wait(store::set_account_servers(store(), id, servers));
        return id;
    }
    bool idle(std::int64_t id) {
        auto map = registry().sync_states.borrow();
        auto it = map->find(id);
        return it != map->end() && std::holds_alternative<sync::SyncState::Idle>(it->second.state);
    }
    bool has_state(std::int64_t id) { return registry().sync_states.borrow()->count(id) != 0; }
    std::shared_ptr<sync::AccountHandle> handle(std::int64_t id) {
        return sync::lifecycle::running_account_handle(registry(), id);
    }
    std::vector<std::int64_t> ints(const std::string& sql) {
        auto r = store::read::with_reader(
            store(), [&](store::Connection& c) -> Expected<std::vector<std::int64_t>> {
                auto st = c.cached(sql);
                if (!st) return std::unexpected(std::move(st.error()));
                return store::row::collect_rows(**st, store::row::integer_row);
            });
        if (!r) throw std::runtime_error("read: " + r.error().message());
        return *r;
    }
    void sql(const std::string& text) {
        auto r = store::wait_reply_blocking(store::submit_job<std::monostate>(
            store(), store::Durability::normal(), false,
            [text](store::WriteCtx& ctx, std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
                if (auto e = ctx.conn.exec(text); !e) return std::unexpected(std::move(e.error()));
                return store::JobStep<std::monostate>::done({});
            }));
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }

    Result<void> fetch_all() {
        return wait_for<void>([&](Completion<void> d) { return core_->fetch_all(std::move(d)); });
    }
    Result<void> enable(std::int64_t id, bool on) {
        return wait_for<void>(
            [&](Completion<void> d) { return core_->set_account_enabled(id, on, std::move(d)); });
    }
    Result<bool> update(std::int64_t id, FfiAccountUpdate u, std::shared_ptr<CandidatePassword> p,
                        std::uint32_t limit) {
        return wait_for<bool>([&](Completion<bool> d) {
            return core_->update_account(id, u, p, limit, std::move(d));
        });
    }
    FfiAccountUpdate current(std::int64_t id) {
        auto s = wait_for<FfiAccountSettings>(
            [&](Completion<FfiAccountSettings> d) { return core_->account_settings(id, std::move(d)); });
        if (!s) throw std::runtime_error("settings: " + s.error().detail);
        return {s->display_name, s->color, s->in_unified, s->offline_window_days, s->sender_name,
                s->imap,         s->smtp,  s->username};
    }

    Dovecot dovecot_;
    fm::testing::TempDir dir_;
    std::shared_ptr<Core> core_;
};

TEST_F(FetchControl, FetchAllIntervalAndEnabling) {
    // Nothing registered: answered at once.
    ASSERT_TRUE(fetch_all());
    const auto id = add_account();
    core_->start_workers();
    ASSERT_TRUE(eventually([&] { return idle(id); })) << dovecot_.log_tail();
    ASSERT_TRUE(fetch_all()) << dovecot_.log_tail();
    EXPECT_TRUE(core_->resync_all());
    EXPECT_TRUE(eventually([&] { return idle(id); }));

    auto interval = sync::lifecycle::subscribe_fetch_interval(registry());
    core_->set_fetch_interval({FfiFetchInterval::Automatic{}});
    EXPECT_FALSE(interval.changed_for(0ms));
    core_->set_fetch_interval({FfiFetchInterval::Every{120}});
    EXPECT_TRUE(interval.changed_for(0ms));
    EXPECT_EQ(*interval.borrow_and_update(), sync::FetchInterval::every_seconds(120));
    core_->set_fetch_interval({FfiFetchInterval::Every{120}});
    EXPECT_FALSE(interval.changed_for(0ms));
    core_->set_fetch_interval({FfiFetchInterval::Manual{}});
    EXPECT_TRUE(interval.changed_for(0ms));

    // Deferred operations become due now; the push answers are not passed on.
    const auto far = std::to_string(std::int64_t{1} << 50);
    sql("INSERT INTO pending_op (account_id, kind, payload_json, created_at, not_before, state) "
        "VALUES (" + std::to_string(id) + ", 1, '{}', 0, " + far + ", 0), (" + std::to_string(id) +
        ", 1, '{}', 0, " + far + ", 1), (" + std::to_string(id) + ", 1, '{}', 0, 5, 0)");
    auto flushed = wait_for<void>([&](Completion<void> d) { return core_->flush_pending_ops(std::move(d)); });
    ASSERT_TRUE(flushed) << flushed.error().detail;
    auto due = ints("SELECT not_before FROM pending_op ORDER BY id");
    ASSERT_EQ(due.size(), 3u);
    EXPECT_LT(due[0], std::int64_t{1} << 50);
    EXPECT_GT(due[0], 5);
    EXPECT_EQ(due[1], std::int64_t{1} << 50);  // running: left alone
    EXPECT_EQ(due[2], 5);                      // due already
    sql("DELETE FROM pending_op");

    // Disable: flag stored, task stopped, state gone; fetch all asks nobody.
    ASSERT_TRUE(enable(id, false));
    EXPECT_EQ(ints("SELECT enabled FROM account WHERE id = " + std::to_string(id)),
              (std::vector<std::int64_t>{0}));
    EXPECT_EQ(handle(id), nullptr);
    EXPECT_FALSE(has_state(id));
    EXPECT_TRUE(fetch_all());
    EXPECT_EQ(handle(id), nullptr);
    ASSERT_TRUE(enable(id, false));  // already disabled

    ASSERT_TRUE(enable(id, true));
    EXPECT_EQ(ints("SELECT enabled FROM account WHERE id = " + std::to_string(id)),
              (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(eventually([&] { return idle(id); })) << dovecot_.log_tail();

    // The local account is no IMAP account.
    auto local = wait(store::ensure_local_account(store()));
    auto refused = enable(local, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, "not an IMAP account");
}

TEST_F(FetchControl, UpdatesVerifyAndDelete) {
    const auto id = add_account();
    core_->start_workers();
    ASSERT_TRUE(eventually([&] { return idle(id); })) << dovecot_.log_tail();
    auto running = handle(id);

    // Names and colours only: saved without a check and without a pause.
    auto u = current(id);
    u.display_name = "Home";
    u.color = 7;
    auto saved = update(id, u, nullptr, 0);
    ASSERT_TRUE(saved) << saved.error().detail;
    EXPECT_TRUE(*saved);
    EXPECT_EQ(current(id).display_name, "Home");
    EXPECT_EQ(handle(id), running);

    // Refusals before anything is checked.
    auto blank = u;
    blank.display_name = "  ";
    auto r = update(id, blank, nullptr, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "empty account name");

    // A wrong candidate password: the check fails, nothing stored, sync untouched.
    auto wrong = std::make_shared<Candidate>("not-the-password");
    r = update(id, u, wrong, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::AuthenticationFailed);
    EXPECT_EQ(wrong->reads.load(), 1);
    EXPECT_EQ(wrong->commits.load(), 0);
    EXPECT_EQ(handle(id), running);

    // The right one: checked, the sync paused for the save and restarted, committed.
    auto right = std::make_shared<Candidate>(std::string(Dovecot::kPassword));
    r = update(id, u, right, 0);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(right->commits.load(), 1);
    EXPECT_NE(handle(id), nullptr);
    EXPECT_NE(handle(id), running);
    EXPECT_TRUE(eventually([&] { return idle(id); })) << dovecot_.log_tail();

    // Three queued action groups and another user name: a limit of 2 is
    // refused with the count; a limit of 3 passes the check and reaches the
    // sign-in, which the server refuses.
    for (int i = 1; i <= 3; ++i)
        sql("INSERT INTO pending_op (account_id, kind, payload_json, created_at) VALUES (" +
            std::to_string(id) + ", 1, '{}', 0)");
    auto other = u;
    other.username = "nobody@example.test";
    r = update(id, other, nullptr, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "saving would drop pending actions");
    r = update(id, other, nullptr, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::AuthenticationFailed);
    EXPECT_EQ(current(id).username, std::string(Dovecot::kUser));
    EXPECT_EQ(ints("SELECT count(*) FROM pending_op"), (std::vector<std::int64_t>{3}));

    // Verify: unknown account, then a stopped one that starts on success.
    auto unknown = wait_for<void>([&](Completion<void> d) { return core_->account_verify(999, std::move(d)); });
    ASSERT_FALSE(unknown);
    auto pause = [&]() -> Expected<sync::GateGuard> {
        std::promise<Expected<sync::GateGuard>> p;
        auto f = p.get_future();
        auto body = [](std::shared_ptr<sync::SyncRegistry> reg, std::int64_t id,
                       std::promise<Expected<sync::GateGuard>> p) -> asio::awaitable<void> {
            p.set_value(co_await sync::lib::pause_account(reg, id));
        };
        registry().runtime.spawn(body(core_->sync_engine()->shared_registry(), id, std::move(p)));
        return f.get();
    };
    {
        auto guard = pause();
        ASSERT_TRUE(guard);
        guard->forget();  // keep the account held while it is verified
    }
    EXPECT_EQ(handle(id), nullptr);
    auto verified = wait_for<void>([&](Completion<void> d) { return core_->account_verify(id, std::move(d)); });
    ASSERT_TRUE(verified) << verified.error().detail;
    EXPECT_EQ(handle(id), nullptr);  // held: verify starts nothing
    {
        std::lock_guard lock(registry().gates.mutex);
        auto& e = sync::lifecycle::gate_entry(registry().gates, id);
        e.state = sync::kGateOpen;
        e.holds = 0;
    }
    verified = wait_for<void>([&](Completion<void> d) { return core_->account_verify(id, std::move(d)); });
    ASSERT_TRUE(verified) << verified.error().detail;
    EXPECT_NE(handle(id), nullptr);
    EXPECT_TRUE(eventually([&] { return idle(id); })) << dovecot_.log_tail();

    // Delete: the task stops, the state and the rows go. (The dummy
    // operations above have no payload a delete could settle.)
    sql("DELETE FROM pending_op");
    auto deleted = wait_for<void>([&](Completion<void> d) { return core_->delete_account(id, std::move(d)); });
    ASSERT_TRUE(deleted) << deleted.error().detail;
    EXPECT_EQ(handle(id), nullptr);
    EXPECT_FALSE(has_state(id));
    EXPECT_TRUE(ints("SELECT id FROM account WHERE id = " + std::to_string(id)).empty());
    EXPECT_TRUE(ints("SELECT id FROM mailbox WHERE account_id = " + std::to_string(id)).empty());
}

}  // namespace
}  // namespace fm::ffi

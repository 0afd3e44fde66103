// Core::start_workers over a real store and a private Dovecot: the start gate
// starts the account's runner, which lists the folders and reaches Idle; a
// second call starts no second runner; shutdown ends it within its deadline.
// And the start gate's wait for the encryption coordinator's first decision.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ffi/core.h"
#include "ffi/encryption_gate.h"
#include "imap/tests/live_support.h"
#include "store/accounts.h"
#include "store/views/account_reads.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"

namespace fm::ffi {
namespace {

using namespace std::chrono_literals;
using fm::testing::Dovecot;

class DovecotPassword : public CredentialProvider {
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

template <typename T>
T wait(store::ReplyReceiver<T> rx) {
    auto r = store::wait_reply_blocking(std::move(rx));
    if (!r) throw std::runtime_error("store job: " + r.error().message());
    return std::move(*r);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

TEST(StartWorkers, RunnerReachesIdleOnceAndShutdownEndsIt) {
    Dovecot dovecot;
    fm::testing::TempDir dir;
    CoreConfig config;
    config.data_dir = dir.path().string();
    config.data_items.push_back(imap::testing::der_of(dovecot.cert_pem()));
    auto opened = Core::open(config, std::make_shared<DovecotPassword>());
    ASSERT_TRUE(opened) << opened.error().detail;
    auto core = *opened;
    const store::Store& store = *core->store();

    store::AccountRecord record;
    record.address = std::string(Dovecot::kUser);
    const auto id = wait(store::upsert_account(store, record));
    store::AccountServers servers;
    servers.imap_host = "localhost";
    servers.imap_port = dovecot.imaps_port();
    servers.imap_security = store::kSecurityTls;
    servers.smtp_host = "localhost";
    servers.smtp_port = 465;
    servers.username = std::string(Dovecot::kUser);
    wait(store::set_account_servers(store, id, servers));

    auto& registry = core->sync_engine()->registry();
    // Every state the account shows, as a follower of the map sees them.
    auto states = sync::lifecycle::subscribe_sync_states(registry);
    std::vector<std::size_t> seen;  // variant index of each state shown
    std::atomic<bool> follow{true};
    std::thread follower([&] {
        while (follow) {
            if (!states.changed_for(50ms)) continue;
            auto map = states.borrow_and_update();
            auto it = map->find(id);
            if (it != map->end() && (seen.empty() || seen.back() != it->second.state.index()))
                seen.push_back(it->second.state.index());
        }
    });
    auto idle = [&] {
        auto map = registry.sync_states.borrow();
        auto it = map->find(id);
        return it != map->end() && std::holds_alternative<sync::SyncState::Idle>(it->second.state);
    };
    core->start_workers();
    const bool reached = eventually(idle, 20s);
    std::this_thread::sleep_for(100ms);
    follow = false;
    follower.join();
    ASSERT_TRUE(reached) << dovecot.log_tail();
    // Connecting first, Idle last; a pass this short shows no progress.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), 2u);
    auto boxes = store::read::mailboxes(store, id);
    ASSERT_TRUE(boxes);
    EXPECT_GE(boxes->size(), 6u);

    auto first = sync::lifecycle::running_account_handle(registry, id);
    ASSERT_NE(first, nullptr);
    core->start_workers();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sync::lifecycle::running_account_handle(registry, id), first);
    EXPECT_TRUE(idle());

    EXPECT_TRUE(core->shutdown());
}

// The gate over a store without accounts: it only decides when to go on.
class StartGate : public ::testing::Test {
  protected:
    StartGate() {
        auto s = store::Store::open(dir_.path() / "store", nullptr);
        if (!s) throw std::runtime_error(s.error().message());
        store_.emplace(std::move(*s));
        sync::TaskRuntime runtime;
        runtime.executor = io_.get_executor();
        runtime.spawn = [](asio::awaitable<void>) { return false; };
        engine_ = sync::lifecycle::new_sync_engine(*store_, runtime, nullptr);
    }
    // How long the gate took to go on.
    std::chrono::milliseconds gate_time(const std::function<void()>& meanwhile) {
        bool done = false;
        const auto start = std::chrono::steady_clock::now();
        asio::co_spawn(io_, encryption::wait_for_start(encryption_, engine_),
                       [&](std::exception_ptr) { done = true; });
        std::thread side(meanwhile);
        while (!done) io_.run_one_for(10ms);
        side.join();
        io_.restart();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    fm::testing::TempDir dir_;
    std::optional<store::Store> store_;
    asio::io_context io_;
    std::shared_ptr<sync::SyncEngineHandle> engine_;
    std::shared_ptr<EncryptionState> encryption_ = std::make_shared<EncryptionState>();
};

TEST_F(StartGate, GoesOnAtOnceUntilEncryptionStarts) {
    EXPECT_LT(gate_time([] {}), 1000ms);
}

TEST_F(StartGate, WaitsForTheFirstDecisionAtMostThreeSeconds) {
    encryption_->started = true;
    const auto decided = gate_time([this] {
        std::this_thread::sleep_for(300ms);
        encryption_->status.send_modify([](FfiEncryptionStatus& s) { s.state = FfiEncryptionState::On; });
    });
    EXPECT_GE(decided, 250ms);
    EXPECT_LT(decided, 2500ms);
    encryption_->status.send_modify(
        [](FfiEncryptionStatus& s) { s.state = FfiEncryptionState::Starting; });
    const auto undecided = gate_time([] {});
    EXPECT_GE(undecided, 2900ms);
    EXPECT_LT(undecided, 6000ms);
}

}  // namespace
}  // namespace fm::ffi

// The sync engine over a real store for the live tests: a two-thread
// runtime, a registry, credentials the test sets, and small store helpers.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/accounts.h"
#include "store/folder_jobs.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"
#include "support/temp_dir.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"
#include "sync/state_report.h"

namespace fm::store {
// Runs `sql` in a writer job, as a test arranges rows no API writes yet.
[[maybe_unused]] inline bool testing_exec(const Store& store, std::string sql) {
    auto r = wait_reply_blocking(submit_job<std::monostate>(
        store, Durability::normal(), false,
        [sql = std::move(sql)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (auto e = ctx.conn.exec(sql); !e) return std::unexpected(std::move(e.error()));
            return JobStep<std::monostate>::done({});
        }));
    return r.has_value();
}
}  // namespace fm::store

namespace fm::sync::engine_testing {

class TestCredentials : public CredentialSource {
  public:
    asio::awaitable<Expected<Secret>> password(std::int64_t) override {
        std::lock_guard l(mutex);
        if (failure) co_return std::unexpected(*failure);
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
    std::optional<CoreError> failure;
};

template <typename T>
T wait(store::ReplyReceiver<T> rx) {
    auto r = store::wait_reply_blocking(std::move(rx));
    if (!r) throw std::runtime_error("store job: " + r.error().message());
    return std::move(*r);
}

// A real store, a two-thread runtime and a registry over them.
class Engine : public ::testing::Test {
  protected:
    Engine() : guard_(asio::make_work_guard(io_)) {
        auto s = store::Store::open(dir_.path() / "store", nullptr);
        if (!s) throw std::runtime_error("store: " + s.error().message());
        store_.emplace(std::move(*s));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        credentials_ = std::make_shared<TestCredentials>();
        TaskRuntime runtime;
        runtime.executor = io_.get_executor();
        runtime.spawn = [this](asio::awaitable<void> t) {
            asio::co_spawn(io_, std::move(t), asio::detached);
            return true;
        };
        engine_ = lifecycle::new_sync_engine(*store_, runtime, credentials_);
    }
    ~Engine() override {
        lifecycle::abort_all_accounts(*engine_);
        // Aborted tasks unwind at their next wait on the runtime's threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    SyncRegistry& registry() { return engine_->registry(); }

    std::int64_t add_account(std::string host, std::uint16_t port, std::string user,
                             std::string password, std::vector<std::uint8_t> root) {
        store::AccountRecord record;
        record.address = user;
        record.display_name = "Test";
        const std::int64_t id = wait(store::upsert_account(*store_, record));
        store::AccountServers servers;
        servers.imap_host = std::move(host);
        servers.imap_port = port;
        servers.imap_security = store::kSecurityTls;
        servers.smtp_host = "localhost";
        servers.smtp_port = 465;
        servers.username = std::move(user);
        wait(store::set_account_servers(*store_, id, servers));
        credentials_->secret = std::move(password);
        lifecycle::set_extra_root_certificates(engine_, {std::move(root)});
        return id;
    }

    std::optional<SyncState> state_of(std::int64_t id) {
        auto map = registry().sync_states.borrow();
        auto it = map->find(id);
        if (it == map->end()) return std::nullopt;
        return it->second;
    }

    // Waits until the account's state satisfies `pred` (or fails the test).
    template <typename Pred>
    bool wait_state(std::int64_t id, Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto s = state_of(id); s && pred(*s)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool wait_idle(std::int64_t id) {
        return wait_state(id, [](const SyncState& s) {
            return std::holds_alternative<SyncState::Idle>(s.state);
        });
    }

    std::string stored_prefix(std::int64_t id) {
        auto r = store::read::with_reader(*store_, [&](store::Connection& c) -> Expected<std::vector<std::string>> {
            auto st = c.cached("SELECT coalesce(ns_prefix, '') FROM account WHERE id = ?1");
            if (!st) return std::unexpected(std::move(st.error()));
            (*st)->bind(1, id);
            return store::row::collect_rows(**st, store::row::text_row);
        });
        return r && !r->empty() ? r->front() : "<read failed>";
    }

    std::vector<MailboxRecord> mailboxes(std::int64_t id) {
        auto m = store::read::mailboxes(*store_, id);
        if (!m) throw std::runtime_error("mailboxes: " + m.error().message());
        return *m;
    }
    std::optional<std::uint8_t> role_of(std::int64_t id, std::string_view path) {
        for (const auto& m : mailboxes(id))
            if (m.path == path) return m.role;
        return std::nullopt;
    }

    // Sends a command to the running task and waits for its reply.
    Expected<void> command(std::int64_t id, CommandKind kind) {
        auto [tx, rx] = oneshot<Expected<void>>();
        {
            std::lock_guard lock(registry().gates.mutex);
            auto& e = registry().gates.entries.at(id);
            if (!e.task || !e.task->commands.send({kind, std::move(tx)}))
                return std::unexpected(CoreError(ErrorCode::Internal, "no task"));
        }
        auto r = rx.receive();
        if (!r) return std::unexpected(CoreError(ErrorCode::Internal, "no reply"));
        return std::move(*r);
    }

    fm::testing::TempDir dir_;
    std::optional<store::Store> store_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    std::shared_ptr<TestCredentials> credentials_;
    std::shared_ptr<SyncEngineHandle> engine_;
};

}  // namespace fm::sync::engine_testing

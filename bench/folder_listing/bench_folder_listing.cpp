// Folder listing and reconciliation of an account with 1,000 folders on a
// private Dovecot over TLS: LIST with special-use, the mapping to folders
// with roles, the folder-list job, the vanished-folder check, the reload of
// the account's folders and the folder-model check, on a real store.
//
//   steady   every folder is known already: the round's usual case
//   first    a new account each iteration: every folder is inserted
//
// Needs root (Dovecot runs its mail processes as nobody).
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "imap/mailbox.h"
#include "store/accounts.h"
#include "store/views/account_reads.h"
#include "support/dovecot.h"
#include "support/imap_line_client.h"
#include "support/temp_dir.h"
#include "sync/lifecycle.h"
#include "sync/round.h"
#include "sync/runner.h"

namespace {

using namespace fm;
constexpr int kFolders = 1000;

std::vector<std::uint8_t> der_of(const std::filesystem::path& pem) {
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return out;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr) return out;
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

class Password : public fm::sync::CredentialSource {
  public:
    asio::awaitable<Expected<fm::sync::Secret>> password(std::int64_t) override {
        co_return fm::sync::Secret(std::string(fm::testing::Dovecot::kPassword));
    }
    asio::awaitable<Expected<fm::sync::AccessToken>> access_token(std::int64_t) override {
        co_return fm::sync::AccessToken();
    }
    asio::awaitable<Expected<fm::sync::AccessToken>> oauth_token(std::int64_t, bool) override {
        co_return fm::sync::AccessToken();
    }
};

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); },
                   [&](std::exception_ptr e) {
                       failure = e;
                       done = true;
                   });
    while (!done) {
        if (io.stopped()) io.restart();
        io.run_one();
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

template <typename T>
T wait(store::ReplyReceiver<T> rx) {
    auto r = store::wait_reply_blocking(std::move(rx));
    if (!r) throw std::runtime_error("store job: " + r.error().message());
    return std::move(*r);
}

// One Dovecot with 1,000 folders, one store, one registry.
struct Setup {
    Setup() {
        fm::testing::ImapLineClient raw(dovecot.imap_port(), fm::testing::ImapLineClient::Mode::Plain);
        raw.command("LOGIN alice@example.test secret-pw");
        for (int i = 0; i < kFolders; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "CREATE \"Projekte/Teil %02d/Ordner %04d\"", i % 40, i);
            raw.command(name);
        }
        auto s = store::Store::open(dir.path() / "store", nullptr);
        if (!s) throw std::runtime_error(s.error().message());
        st.emplace(std::move(*s));
        fm::sync::TaskRuntime runtime;
        runtime.executor = io.get_executor();
        runtime.spawn = [this](asio::awaitable<void> t) {
            asio::co_spawn(io, std::move(t), asio::detached);
            return true;
        };
        engine = fm::sync::lifecycle::new_sync_engine(*st, runtime, std::make_shared<Password>());
        fm::sync::lifecycle::set_extra_root_certificates(engine, {der_of(dovecot.cert_pem())});
    }

    std::int64_t add_account(int n) {
        store::AccountRecord record;
        record.address = "alice" + std::to_string(n) + "@example.test";
        const auto id = wait(store::upsert_account(*st, record));
        store::AccountServers servers;
        servers.imap_host = "localhost";
        servers.imap_port = dovecot.imaps_port();
        servers.imap_security = store::kSecurityTls;
        servers.smtp_host = "localhost";
        servers.smtp_port = 465;
        servers.username = std::string(fm::testing::Dovecot::kUser);
        wait(store::set_account_servers(*st, id, servers));
        return id;
    }

    std::unique_ptr<fm::sync::AccountContext> context(std::int64_t id) {
        auto servers = store::read::account_servers(*st, id);
        auto session = run(io, fm::sync::account::connect_account(engine->shared_registry(), **servers, id));
        if (!session) throw std::runtime_error("connect failed");
        auto ctx = std::make_unique<fm::sync::AccountContext>(std::move(*session),
                                                          engine->shared_registry(),
                                                          std::make_shared<fm::sync::AccountHandle>(),
                                                          commands.second, id,
                                                          fm::sync::default_sync_settings());
        ctx->profile = &imap::profile(imap::ProviderKind::Other);
        return ctx;
    }

    fm::testing::Dovecot dovecot;
    fm::testing::TempDir dir;
    std::optional<store::Store> st;
    asio::io_context io;
    std::shared_ptr<fm::sync::SyncEngineHandle> engine;
    std::pair<fm::sync::CommandSender, fm::sync::CommandReceiver> commands = fm::sync::command_channel();
};

Setup& setup() {
    static Setup s;
    return s;
}

void refresh(Setup& s, fm::sync::AccountContext& ctx) {
    auto r = run(s.io, fm::sync::account::refresh_folders(ctx));
    if (!r) throw std::runtime_error("refresh failed: " + fm::sync::to_core_error(r.error()).message());
}

void BM_FolderListingSteady(benchmark::State& state) {
    auto& s = setup();
    auto ctx = s.context(s.add_account(0));
    refresh(s, *ctx);  // every folder known from here on
    for (auto _ : state) refresh(s, *ctx);
    state.counters["folders"] = double(ctx->mailboxes.size());
}
BENCHMARK(BM_FolderListingSteady)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_FolderListingFirst(benchmark::State& state) {
    auto& s = setup();
    static int next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto ctx = s.context(s.add_account(next++));
        state.ResumeTiming();
        refresh(s, *ctx);
        state.PauseTiming();
        ctx.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FolderListingFirst)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

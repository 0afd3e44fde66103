// The core object built for real over a SQLCipher store in a temp directory:
// construction, its failures (each leaving no thread behind), the data key,
// and the credentials that reach the core from the host.
#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "ffi/core.h"
#include "ffi/core_services.h"
#include "ffi/credentials.h"
#include "ffi/tests/runtime_test_support.h"
#include "store/conversion.h"
#include "store/data_keys.h"
#include "store/database_key.h"
#include "store/seal_state.h"
#include "store/sealed_form.h"
#include "support/temp_dir.h"
#include "sync/lib.h"

extern char** environ;

namespace fm::ffi {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Every core thread has run its last statement when the construction (or
// shutdown) answers; the kernel may list it for a moment longer while the
// thread exits. Threads of an earlier core may still be leaving when
// `before` is counted, so fewer threads than before is fine.
bool no_thread_left(std::size_t before) {
    return testing::eventually([&] { return thread_count() <= before; }, 2s);
}

std::string thread_list() {
    std::string names;
    for (const auto& [name, n] : testing::thread_names()) names += name + " x" + std::to_string(n) + "; ";
    return names;
}

// Plays the host's credential provider. Each account id chooses an answer:
// 1 answers "token-1" / "secret-1" at once, 2 an empty token, 3 fails with an
// FfiError carrying two parameters, 4 answers late from another thread, 5
// never answers and records the cancellation of its token.
class PlayedHost : public CredentialProvider {
  public:
    static FfiError host_error() {
        FfiError e;
        e.code = ErrorCode::AuthenticationFailed;
        e.key = "error.authentication_failed";
        e.detail = "the server refused the password";
        e.params = {{"server", {ErrorParamValue::Text{"imap.example.org"}}},
                    {"attempts", {ErrorParamValue::Int{3}}}};
        return e;
    }

    HostCancelToken access_token(std::int64_t id, Completion<Token> done) override {
        ++calls;
        return answer<Token>(id, std::move(done), Token{id == 2 ? "" : "token-" + std::to_string(id), 99});
    }
    HostCancelToken oauth_token(std::int64_t id, bool force, Completion<Token> done) override {
        ++calls;
        last_force = force;
        return answer<Token>(id, std::move(done), Token{"oauth-" + std::to_string(id), 7});
    }
    HostCancelToken password(std::int64_t id, Completion<Secret> done) override {
        ++calls;
        return answer<Secret>(id, std::move(done), Secret{"secret-" + std::to_string(id)});
    }

    ~PlayedHost() override {
        for (auto& t : late_) t.join();
    }

    std::atomic<int> calls{0};
    std::atomic<int> cancels{0};
    std::atomic<bool> last_force{false};
    std::promise<void> kept;  // set when case 5 holds its completion

  private:
    template <typename T>
    HostCancelToken answer(std::int64_t id, Completion<T> done, T value) {
        switch (id) {
            case 3:
                done(std::unexpected(host_error()));
                return {};
            case 4: {
                std::lock_guard lock(mutex_);
                late_.emplace_back([done = std::move(done), value = std::move(value)]() mutable {
                    std::this_thread::sleep_for(50ms);
                    done(std::move(value));
                });
                return {};
            }
            case 5: {
                auto held = std::make_shared<Completion<T>>(std::move(done));
                kept.set_value();
                // The completion stays with the token: cancelling drops it.
                return HostCancelToken([this, held] { ++cancels; });
            }
            default:
                done(std::move(value));
                return {};
        }
    }

    std::mutex mutex_;
    std::vector<std::thread> late_;
};

template <typename T>
Result<T> wait_for(std::function<CallHandle(Completion<T>)> call) {
    std::promise<Result<T>> promise;
    auto future = promise.get_future();
    call([&promise](Result<T> r) { promise.set_value(std::move(r)); });
    return future.get();
}

class CoreOpenTest : public fm::testing::TempDirTest {
  protected:
    CoreConfig config(std::vector<std::vector<std::uint8_t>> roots = {}) {
        return {(dir_.path() / "data").string(), std::move(roots)};
    }
    std::shared_ptr<Core> open_core(std::vector<std::vector<std::uint8_t>> roots = {}) {
        auto core = Core::open(config(std::move(roots)), host_);
        EXPECT_TRUE(core.has_value()) << (core ? "" : core.error().detail);
        return core ? *core : nullptr;
    }
    static std::vector<std::uint8_t> key_bytes(std::uint8_t fill) {
        return std::vector<std::uint8_t>(32, fill);
    }
    static store::KeyId key_id_of(std::uint8_t fill) {
        auto bytes = key_bytes(fill);
        return (*store::crypto::data_key_from_slice(bytes))->key_id();
    }
    std::optional<store::KeyId> recorded_key(const Core& core) {
        auto reader = store::read::acquire_reader(*core.store());
        EXPECT_TRUE(reader.has_value());
        auto id = store::seal_key_id(reader->conn());
        EXPECT_TRUE(id.has_value());
        return id.value_or(std::nullopt);
    }
    // The data directory holds a database encrypted under key `fill`.
    void make_encrypted_store(std::uint8_t fill) {
        auto bytes = key_bytes(fill);
        auto key = *store::crypto::data_key_from_slice(bytes);
        auto store = store::Store::open(config().data_dir, nullptr);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        store->install_data_key(key);
        auto switched = store::switch_database_key(*store, store::derive_database_key(*key));
        ASSERT_TRUE(switched.has_value()) << switched.error().message();
    }
    // Core::open_unlocked must fail with `code` and `detail`, leaving no thread.
    void expect_refused(std::optional<std::uint8_t> key, ErrorCode code, std::string_view detail) {
        const std::size_t before = thread_count();
        auto core = key ? Core::open_unlocked(config(), host_, key_bytes(*key))
                        : Core::open(config(), host_);
        ASSERT_FALSE(core.has_value());
        EXPECT_EQ(core.error().code, code);
        EXPECT_EQ(core.error().detail, detail);
        EXPECT_TRUE(no_thread_left(before)) << thread_list();
    }

    std::shared_ptr<PlayedHost> host_ = std::make_shared<PlayedHost>();
};

TEST_F(CoreOpenTest, OpensAFreshDirectoryThenAnExistingStoreAndShutsDown) {
    const std::size_t before = thread_count();
    for (int round = 0; round < 2; ++round) {
        auto core = open_core();
        ASSERT_TRUE(core);
        const auto dir = std::filesystem::path(config().data_dir);
        for (const char* name : {"store.lock", "mail.sqlite", "packs"})
            EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
        ASSERT_TRUE(core->store().has_value());
        EXPECT_EQ(core->search_state()->index_folder, dir / "search.noindex");
        EXPECT_EQ(search::current_index_key(*core->search_state()), nullptr) << "plain store";
        EXPECT_TRUE(sync::lib::extra_roots(core->sync_engine()->registry()).empty());
        EXPECT_EQ(core->data_dir(), config().data_dir);
        EXPECT_TRUE(core->shutdown());
    }
    EXPECT_TRUE(no_thread_left(before)) << thread_list();
}

TEST_F(CoreOpenTest, ExtraRootsReachTheSyncEngine) {
    auto core = open_core({{0x30, 0x82, 0x01}, {0x30, 0x03}});
    ASSERT_TRUE(core);
    EXPECT_EQ(sync::lib::extra_roots(core->sync_engine()->registry()),
              (std::vector<std::vector<std::uint8_t>>{{0x30, 0x82, 0x01}, {0x30, 0x03}}));
    EXPECT_TRUE(core->shutdown());
}

TEST_F(CoreOpenTest, AKeyOfTheWrongLengthBuildsNothingAndTouchesNoStore) {
    for (std::size_t n : {31u, 33u}) {
        const std::size_t before = thread_count();
        auto core = Core::open_unlocked(config(), host_, std::vector<std::uint8_t>(n, 7));
        ASSERT_FALSE(core.has_value());
        EXPECT_EQ(core.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(core.error().detail, "data key of " + std::to_string(n) + " bytes");
        EXPECT_TRUE(no_thread_left(before)) << thread_list();
        EXPECT_FALSE(std::filesystem::exists(config().data_dir));
    }
}

TEST_F(CoreOpenTest, TheDataKeyIsRecordedInstalledAndKeptOnTheNextOpen) {
    for (int round = 0; round < 2; ++round) {
        auto core = Core::open_unlocked(config(), host_, key_bytes(1));
        ASSERT_TRUE(core.has_value()) << core.error().detail;
        EXPECT_EQ(recorded_key(**core), key_id_of(1));
        ASSERT_NE((*core)->store()->current_data_key(), nullptr);
        EXPECT_EQ((*core)->store()->current_data_key()->key_id(), key_id_of(1));
        EXPECT_TRUE((*core)->shutdown());
    }
    // The seal state names key 1: key 2 is refused.
    expect_refused(2, ErrorCode::InvalidArgument,
                   "data key " + store::crypto::key_id_hex(key_id_of(2)) +
                       " refused: the store is sealed with another key");
}

TEST_F(CoreOpenTest, AnEncryptedStoreNeedsItsOwnDataKey) {
    ASSERT_NO_FATAL_FAILURE(make_encrypted_store(1));
    expect_refused(std::nullopt, ErrorCode::DataLocked, "data key not loaded");
    expect_refused(2, ErrorCode::DataUnreadable, "the database key does not open the database");

    auto core = Core::open_unlocked(config(), host_, key_bytes(1));
    ASSERT_TRUE(core.has_value()) << core.error().detail;
    // A keyed database with its key loaded gives the search index a key.
    auto index_key = search::current_index_key(*(*core)->search_state());
    ASSERT_NE(index_key, nullptr);
    auto bytes = key_bytes(1);
    EXPECT_EQ(index_key->bytes(),
              store::crypto::derive_index_key(**store::crypto::data_key_from_slice(bytes)));
    EXPECT_TRUE((*core)->shutdown());
}

// The child side of the test below: the store is held by the parent.
TEST_F(CoreOpenTest, ChildOpensALockedStore) {
    const char* dir = std::getenv("FM_CORE_OPEN_LOCKED_DIR");
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of SecondOpenFromAnotherProcess";
    const std::size_t before = thread_count();
    auto core = Core::open({dir, {}}, host_);
    ASSERT_FALSE(core.has_value());
    EXPECT_EQ(core.error().code, ErrorCode::Io);
    EXPECT_EQ(core.error().detail, "the store is open elsewhere");
    EXPECT_TRUE(no_thread_left(before)) << "a failed open left threads behind: " << thread_list();
}

TEST_F(CoreOpenTest, SecondOpenFromAnotherProcessFailsAndLeavesNoThread) {
    auto core = open_core();
    ASSERT_TRUE(core);
    const std::string env = "FM_CORE_OPEN_LOCKED_DIR=" + config().data_dir;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=CoreOpenTest.ChildOpensALockedStore";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
    EXPECT_TRUE(core->shutdown());
}

TEST_F(CoreOpenTest, VerifyCredentialsAsksTheHostOnUtility) {
    auto core = open_core();
    ASSERT_TRUE(core);
    auto verify = [&](std::int64_t id) {
        return wait_for<bool>([&](Completion<bool> done) {
            return core->verify_credentials(id, std::move(done));
        });
    };
    EXPECT_EQ(verify(1), Result<bool>(true));
    EXPECT_EQ(verify(2), Result<bool>(false)) << "an empty token is no error";
    EXPECT_EQ(verify(4), Result<bool>(true)) << "a late answer";
    // The host's own error, key and parameters included.
    EXPECT_EQ(verify(3), Result<bool>(std::unexpected(PlayedHost::host_error())));

    EXPECT_TRUE(core->shutdown());
    const int calls = host_->calls;
    auto after = verify(1);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(after.error().detail, "core shut down");
    EXPECT_EQ(host_->calls, calls) << "the host was called after shutdown";
}

class CredentialSourceTest : public ::testing::Test {
  protected:
    void SetUp() override { runtimes_ = std::move(*Runtimes::build()); }
    void TearDown() override { EXPECT_TRUE(testing::shut_down(*runtimes_)); }

    template <typename T, typename Body>
    Expected<T> run(Body body) {
        testing::Answer<T> answer;
        runtimes_->run<T>(RuntimeKind::Utility, std::move(body), answer.done());
        return answer.get();
    }

    std::shared_ptr<Runtimes> runtimes_;
    std::shared_ptr<PlayedHost> host_ = std::make_shared<PlayedHost>();
    std::shared_ptr<HostCredentialSource> source_ = std::make_shared<HostCredentialSource>(host_);
};

TEST_F(CredentialSourceTest, AnswersPassTheHostsValuesUnchanged) {
    auto secret = run<std::string>([s = source_]() -> asio::awaitable<Expected<std::string>> {
        auto r = co_await s->password(1);
        if (!r) co_return fail(r.error());
        co_return r->value;
    });
    EXPECT_EQ(secret, Expected<std::string>("secret-1"));
    auto late = run<std::string>([s = source_]() -> asio::awaitable<Expected<std::string>> {
        auto r = co_await s->access_token(4);
        if (!r) co_return fail(r.error());
        co_return r->text;
    });
    EXPECT_EQ(late, Expected<std::string>("token-4"));
    auto oauth = run<std::int64_t>([s = source_]() -> asio::awaitable<Expected<std::int64_t>> {
        auto r = co_await s->oauth_token(1, true);
        if (!r) co_return fail(r.error());
        co_return r->expires_at;
    });
    EXPECT_EQ(oauth, Expected<std::int64_t>(7));
    EXPECT_TRUE(host_->last_force);
}

TEST_F(CredentialSourceTest, AHostErrorKeepsCodeAndDetailAndLosesItsParameters) {
    auto failed = run<std::string>([s = source_]() -> asio::awaitable<Expected<std::string>> {
        auto r = co_await s->password(3);
        if (!r) co_return fail(r.error());
        co_return r->value;
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().number(), 101u);
    EXPECT_EQ(failed.error().message(), "the server refused the password");
    EXPECT_TRUE(failed.error().params().empty());
    EXPECT_EQ(failed.error(), from_ffi_error(PlayedHost::host_error()));
}

TEST(CredentialSource, DroppingTheWaitCancelsTheHostsToken) {
    auto host = std::make_shared<PlayedHost>();
    auto source = std::make_shared<HostCredentialSource>(host);
    asio::io_context context;
    asio::cancellation_signal signal;
    std::optional<Expected<sync::Secret>> result;
    asio::co_spawn(
        context,
        [source, &result]() -> asio::awaitable<void> { result = co_await source->password(5); },
        asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
    auto kept = host->kept.get_future();
    while (kept.wait_for(0s) != std::future_status::ready) context.run_one();

    signal.emit(asio::cancellation_type::terminal);
    context.restart();
    context.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(host->cancels, 1);
}

}  // namespace
}  // namespace fm::ffi

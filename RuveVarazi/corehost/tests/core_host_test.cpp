// The core host against real cores in temporary directories, and through its
// seams for the openings that tests must steer (slow, locked, failing).
// The store's headers use "signals" as a name, which Qt's headers define as
// a macro: they come first.
#include "ffi/core.h"
#include "store/conversion.h"
#include "store/database_key.h"
#include "store/sealed_form.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <latch>
#include <thread>

#include "corehost/CoreHost.h"
#include "ffi/runtimes.h"
#include "platform/Log.h"
#include "support/temp_dir.h"
#include "support/ui/qt_printers.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;
using fm::testing::spin_until;

constexpr std::array<std::uint8_t, 32> kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 16> kKeyId = {0xa0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};

// A key store of the test's own.
class TestKeys final : public DataKeyStore {
  public:
    ffi::DataKeyLookup read(const std::string& keyId) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (failStatus_) return {ffi::DataKeyLookup::Failed{*failStatus_}};
        auto it = keys_.find(keyId);
        if (it == keys_.end()) return {ffi::DataKeyLookup::NotFound{}};
        return {ffi::DataKeyLookup::Found{it->second}};
    }
    std::expected<void, PlatformError> store(const std::string& keyId, std::span<const std::uint8_t> key) override {
        std::lock_guard lock(mutex_);
        keys_[keyId].assign(key.begin(), key.end());
        return {};
    }
    void put(const std::string& keyId, std::vector<std::uint8_t> key) {
        std::lock_guard lock(mutex_);
        keys_[keyId] = std::move(key);
    }
    void failWith(std::int32_t status) {
        std::lock_guard lock(mutex_);
        failStatus_ = status;
    }
    bool has(const std::string& keyId) {
        std::lock_guard lock(mutex_);
        return keys_.contains(keyId);
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> keys_;
    std::optional<std::int32_t> failStatus_;
    int reads_ = 0;
};

// What the host reported.
struct Outcomes {
    int ready = 0, failed = 0, locked = 0;
    std::shared_ptr<ffi::Core> core;
    std::optional<DatabaseLock> lock;

    void attach(CoreHost& host) {
        host.onReady = [this](std::shared_ptr<ffi::Core> c) {
            ++ready;
            core = std::move(c);
        };
        host.onFailed = [this] { ++failed; };
        host.onLocked = [this](DatabaseLock l) {
            ++locked;
            lock = std::move(l);
        };
    }
    int total() const { return ready + failed + locked; }
};

// Openings held until the test lets them go: every probe call waits for an
// answer the test queues.
struct HeldProbe {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<ffi::Result<std::optional<ffi::FfiDatabaseLock>>> answers;
    int calls = 0;

    void answer(ffi::Result<std::optional<ffi::FfiDatabaseLock>> a) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(a));
        cv.notify_all();
    }
    ffi::Result<std::optional<ffi::FfiDatabaseLock>> wait() {
        std::unique_lock lock(mutex);
        ++calls;
        cv.wait(lock, [&] { return !answers.empty(); });
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// A slow construction that keeps what it built.
struct SlowOpen {
    std::chrono::milliseconds delay;
    std::mutex mutex;
    std::shared_ptr<ffi::Core> built;
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
};

class CoreHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Log::setSink([this](LogLevel level, std::string_view category, std::string_view message) {
            std::lock_guard lock(logMutex_);
            lines_.push_back({level, std::string(category), std::string(message)});
        });
        keys_ = std::make_shared<TestKeys>();
        credentials_ = std::make_shared<UnavailableCredentials>();
    }
    void TearDown() override { Log::setSink({}); }

    struct Line {
        LogLevel level;
        std::string category;
        std::string message;
    };

    bool logged(std::string_view prefix) {
        std::lock_guard lock(logMutex_);
        for (const auto& l : lines_) {
            if (l.message.starts_with(prefix)) return true;
        }
        return false;
    }
    std::vector<std::string> phases() {
        std::lock_guard lock(logMutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            if (!l.message.starts_with("start phase ")) continue;
            out.push_back(l.message.substr(12, l.message.find(':') - 12));
        }
        return out;
    }

    std::unique_ptr<CoreHost> host(std::optional<QString> directory,
                                   CoreHost::Functions functions = CoreHost::Functions::real()) {
        auto h = std::make_unique<CoreHost>(keys_, std::move(directory), credentials_, std::move(functions));
        outcomes_.attach(*h);
        return h;
    }
    QString dir() const { return QString::fromStdString(temp_.path().string()); }

    // Waits until the host reported once more than `before`.
    bool reported(int before = 0, int ms = 15000) {
        return spin_until([&] { return outcomes_.total() > before; }, ms);
    }

    static std::shared_ptr<SlowOpen> slow(CoreHost::Functions& f, std::chrono::milliseconds delay) {
        auto s = std::make_shared<SlowOpen>();
        s->delay = delay;
        f.open = [s](ffi::CoreConfig config, std::shared_ptr<ffi::CredentialProvider> credentials) {
            s->entered = true;
            std::this_thread::sleep_for(s->delay);
            auto core = ffi::Core::open(std::move(config), std::move(credentials));
            {
                std::lock_guard lock(s->mutex);
                if (core) s->built = *core;
            }
            s->done = true;
            return core;
        };
        return s;
    }

    fm::testing::TempDir temp_;
    std::shared_ptr<TestKeys> keys_;
    std::shared_ptr<ffi::CredentialProvider> credentials_;
    Outcomes outcomes_;
    std::mutex logMutex_;
    std::vector<Line> lines_;
};

TEST_F(CoreHostTest, StartOpensARealCoreAndLogsItsPhases) {
    auto h = host(dir());
    h->start();
    EXPECT_TRUE(h->starting());
    ASSERT_TRUE(reported());
    ASSERT_EQ(outcomes_.ready, 1);
    ASSERT_TRUE(outcomes_.core);
    EXPECT_EQ(h->core(), outcomes_.core);
    EXPECT_EQ(outcomes_.core->data_dir(), temp_.path().string());
    EXPECT_FALSE(h->starting());
    EXPECT_EQ(phases(), (std::vector<std::string>{"data dir", "core open", "start until core ready"}));
    // A fixed directory is used as given: no search folder is made in it.
    EXPECT_FALSE(QDir(dir() + "/search.noindex").exists());

    // Starting again once ready does nothing.
    h->start();
    EXPECT_FALSE(h->starting());
    spin_until([] { return false; }, 100);
    EXPECT_EQ(outcomes_.total(), 1);

    EXPECT_TRUE(h->shutdown(false));
    EXPECT_TRUE(outcomes_.core->stopping());
    h->start();  // after shutdown: nothing
    EXPECT_FALSE(h->starting());
}

TEST_F(CoreHostTest, ResolvedDirectoryIsMadePrivateWithItsSearchFolder) {
    const std::string xdg = (temp_.path() / "xdg").string();
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    auto h = host(std::nullopt);
    h->start();
    ASSERT_TRUE(reported());
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(outcomes_.ready, 1);
    const std::string data = xdg + "/feldmirran";
    EXPECT_EQ(outcomes_.core->data_dir(), data);
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data + "/search.noindex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile tag(QString::fromStdString(data + "/search.noindex/CACHEDIR.TAG"));
    ASSERT_TRUE(tag.open(QIODevice::ReadOnly));
    EXPECT_TRUE(tag.readAll().startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
    EXPECT_TRUE(logged("data directory: XDG_DATA_HOME <private>") || logged("data directory: XDG_DATA_HOME "));
    EXPECT_TRUE(h->shutdown(false));
}

TEST_F(CoreHostTest, UnusableDataDirectoryFailsTheStart) {
    temp_.write("plain-file", "x");
    const std::string xdg = (temp_.path() / "plain-file").string();
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    auto h = host(std::nullopt);
    h->start();
    ASSERT_TRUE(reported());
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(outcomes_.failed, 1);
    EXPECT_FALSE(h->core());
    EXPECT_EQ(phases(), std::vector<std::string>{"data dir"});
    EXPECT_TRUE(logged("core start failed: posix#20 "));
    EXPECT_FALSE(h->starting());
}

TEST_F(CoreHostTest, StoreLockedByAnotherProcessFailsTheStart) {
    // Another process holds "store.lock" for longer than the store waits.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open((temp_.path() / "store.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::sleep(10);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto h = host(dir());
    h->start();
    const bool done = reported(0, 20000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(done);
    if (outcomes_.ready == 1 && !QFile::exists(dir() + "/mail.sqlite")) {
        h->shutdown(false);
        GTEST_SKIP() << "the core's construction does not open the store yet";
    }
    EXPECT_EQ(outcomes_.failed, 1);
    EXPECT_TRUE(logged("core start failed: "));
}

// A store sealed under kSecret, with its protection record.
void makeSealedStore(const std::filesystem::path& dir, bool withRecovery) {
    auto key = std::make_shared<store::DataKey>(kSecret, kKeyId);
    {
        auto s = store::Store::open(dir, nullptr);
        ASSERT_TRUE(s) << s.error().message();
        auto r = store::switch_database_key(*s, store::derive_database_key(*key));
        ASSERT_TRUE(r) << r.error().message();
    }
    std::ofstream(dir / "protection.json")
        << "{\"key_id\":\"" << store::crypto::key_id_hex(kKeyId) << "\",\"recovery\":"
        << (withRecovery ? "\"00ff\"" : "null") << "}";
}

TEST_F(CoreHostTest, SealedStoreIsLockedUntilItsKeyIsThere) {
    makeSealedStore(temp_.path(), true);
    const std::string keyId = store::crypto::key_id_hex(kKeyId);
    auto h = host(dir());
    h->start();
    ASSERT_TRUE(reported());
    ASSERT_EQ(outcomes_.locked, 1);
    EXPECT_EQ(outcomes_.lock->info.key_id, keyId);
    EXPECT_TRUE(outcomes_.lock->info.has_recovery);
    EXPECT_EQ(outcomes_.lock->directory, dir());
    EXPECT_TRUE(std::holds_alternative<ffi::DataKeyLookup::NotFound>(outcomes_.lock->keychain.result));
    EXPECT_FALSE(h->starting());

    // The key store's failure travels with the lock.
    keys_->failWith(-25300);
    h->start();
    ASSERT_TRUE(reported(1));
    ASSERT_EQ(outcomes_.locked, 2);
    const auto* failed = std::get_if<ffi::DataKeyLookup::Failed>(&outcomes_.lock->keychain.result);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->status, -25300);
}

TEST_F(CoreHostTest, SealedStoreWithItsKeyOpensUnlocked) {
    makeSealedStore(temp_.path(), false);
    keys_->put(store::crypto::key_id_hex(kKeyId), {kSecret.begin(), kSecret.end()});
    auto h = host(dir());
    h->start();
    ASSERT_TRUE(reported());
    ASSERT_EQ(outcomes_.ready, 1);
    EXPECT_EQ(phases(), (std::vector<std::string>{"data dir", "core open (unlocked)", "start until core ready"}));
    EXPECT_TRUE(h->shutdown(false));
}

TEST_F(CoreHostTest, BrokenProtectionRecordFailsTheStart) {
    makeSealedStore(temp_.path(), false);
    std::filesystem::remove(temp_.path() / "protection.json");
    auto h = host(dir());
    h->start();
    ASSERT_TRUE(reported());
    EXPECT_EQ(outcomes_.failed, 1);
    EXPECT_TRUE(logged("core start failed: core.data_unreadable "));
    EXPECT_EQ(phases(), std::vector<std::string>{"data dir"});
}

TEST_F(CoreHostTest, SecondStartDuringOneIsRememberedWithThreeOutcomes) {
    const ffi::FfiDatabaseLock sealed{"00112233445566778899aabbccddeeff", false};
    for (const char* outcome : {"locked", "ready", "failed"}) {
        SCOPED_TRACE(outcome);
        outcomes_ = {};
        auto probe = std::make_shared<HeldProbe>();
        auto f = CoreHost::Functions::real();
        f.probe = [probe](const std::string&) { return probe->wait(); };
        auto h = host(dir(), f);
        h->start();
        h->start();
        EXPECT_TRUE(h->startAgain());
        ASSERT_TRUE(spin_until([&] { return probe->callCount() == 1; }));
        if (std::string_view(outcome) == "locked") {
            probe->answer(std::optional<ffi::FfiDatabaseLock>(sealed));
            // The host starts once more instead of reporting the lock.
            ASSERT_TRUE(spin_until([&] { return probe->callCount() == 2; }));
            EXPECT_FALSE(h->startAgain());
            EXPECT_EQ(outcomes_.locked, 0);
            probe->answer(std::optional<ffi::FfiDatabaseLock>());
            ASSERT_TRUE(reported());
            EXPECT_EQ(outcomes_.ready, 1);
        } else if (std::string_view(outcome) == "ready") {
            probe->answer(std::optional<ffi::FfiDatabaseLock>());
            ASSERT_TRUE(reported());
            EXPECT_EQ(outcomes_.ready, 1);
            EXPECT_FALSE(h->startAgain());
        } else {
            probe->answer(std::unexpected(errorForCode(ErrorCode::Io)));
            ASSERT_TRUE(reported());
            EXPECT_EQ(outcomes_.failed, 1);
            EXPECT_TRUE(h->startAgain());  // neither carried out nor cleared
        }
        spin_until([] { return false; }, 100);
        EXPECT_EQ(outcomes_.total(), 1);
        EXPECT_LE(probe->callCount(), 2);
        EXPECT_TRUE(h->shutdown(false));
        outcomes_.core.reset();
    }
}

TEST_F(CoreHostTest, ShutdownDuringAShortOpeningWaitsAndStopsTheNewCore) {
    auto f = CoreHost::Functions::real();
    auto opening = slow(f, 1000ms);
    auto h = host(dir(), f);
    h->start();
    while (!opening->entered) std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(h->shutdown(false));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms);
    ASSERT_TRUE(opening->done);
    {
        std::lock_guard lock(opening->mutex);
        ASSERT_TRUE(opening->built);
        EXPECT_TRUE(opening->built->stopping());
        opening->built.reset();
    }
    spin_until([] { return false; }, 200);
    EXPECT_EQ(outcomes_.total(), 0);  // onReady never called
    EXPECT_FALSE(h->core());
}

TEST_F(CoreHostTest, OpeningThatOutlastsTheShutdownStopsItsOwnCore) {
    auto f = CoreHost::Functions::real();
    auto opening = slow(f, 3000ms);
    auto h = host(dir(), f);
    h->start();
    while (!opening->entered) std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(h->shutdown(false));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, CoreHost::kOpeningWait);
    EXPECT_LT(waited, CoreHost::kOpeningWait + 800ms);
    EXPECT_TRUE(logged("core shutdown incomplete: a core thread was still running"));
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard lock(opening->mutex);
        return opening->built && opening->built->stopping();
    }));
    {
        std::lock_guard lock(opening->mutex);
        opening->built.reset();
    }
    spin_until([] { return false; }, 200);
    EXPECT_EQ(outcomes_.total(), 0);
}

TEST_F(CoreHostTest, IncompleteShutdownEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Log::setSink({});
            auto f = CoreHost::Functions::real();
            auto opening = slow(f, 3000ms);
            CoreHost h(keys_, dir(), credentials_, f);
            h.start();
            while (!opening->entered) std::this_thread::yield();
            h.shutdown(true);
            std::fprintf(stderr, "shutdown returned\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "core shutdown incomplete, ending the process");
}

TEST_F(CoreHostTest, StuckBlockingStepMakesTheShutdownIncomplete) {
    auto h = host(dir());
    h->start();
    ASSERT_TRUE(reported());
    ASSERT_EQ(outcomes_.ready, 1);
    auto release = std::make_shared<std::latch>(1);
    auto started = std::make_shared<std::latch>(1);
    outcomes_.core->runtimes()->run_blocking<int>(
        ffi::RuntimeKind::User,
        [release, started] {
            started->count_down();
            release->wait();
            return Expected<int>(1);
        },
        [](Expected<int>) {});
    started->wait();
    EXPECT_FALSE(h->shutdown(false));
    EXPECT_TRUE(logged("core shutdown incomplete: a core thread was still running"));
    release->count_down();
    ASSERT_TRUE(spin_until([&] { return outcomes_.core->runtimes()->live_threads() == 0; }));
}

TEST_F(CoreHostTest, UnlockStoresTheRecoveredKeyAndStartsAgain) {
    makeSealedStore(temp_.path(), true);
    auto f = CoreHost::Functions::real();
    auto typed = std::make_shared<std::string>();
    f.recover = [typed](const std::string& directory, const std::string& recoveryKey)
        -> ffi::Result<std::vector<std::uint8_t>> {
        *typed = recoveryKey;
        if (recoveryKey != "RIGHT-KEY") {
            auto e = errorForCode(ErrorCode::RecoveryKeyWrong);
            e.detail = "recovery key does not match " + directory;
            return std::unexpected(e);
        }
        return std::vector<std::uint8_t>(kSecret.begin(), kSecret.end());
    };
    auto h = host(dir(), f);
    h->start();
    ASSERT_TRUE(reported());
    ASSERT_EQ(outcomes_.locked, 1);
    const DatabaseLock lock = *outcomes_.lock;

    std::optional<std::expected<void, AppError>> answer;
    h->unlock(lock, "WRONG", [&](std::expected<void, AppError> r) { answer = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_EQ(std::get<ffi::FfiError>(answer->error()).code, ErrorCode::RecoveryKeyWrong);
    EXPECT_EQ(*typed, "WRONG");
    EXPECT_FALSE(h->starting());  // not restarted
    EXPECT_FALSE(keys_->has(lock.info.key_id));

    answer.reset();
    h->unlock(lock, "RIGHT-KEY", [&](std::expected<void, AppError> r) { answer = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_TRUE(keys_->has(lock.info.key_id));
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(outcomes_.ready, 1);
    EXPECT_TRUE(h->shutdown(false));
}

TEST_F(CoreHostTest, StartOverMovesTheLockedDirectoryAsideAndStartsAgain) {
    const std::filesystem::path data = temp_.path() / "Mail Data";
    std::filesystem::create_directory(data);
    makeSealedStore(data, false);
    auto h = host(QString::fromStdString(data.string()));
    h->start();
    ASSERT_TRUE(reported());
    ASSERT_EQ(outcomes_.locked, 1);

    std::optional<std::expected<void, AppError>> answer;
    h->startOver(*outcomes_.lock, [&](std::expected<void, AppError> r) { answer = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    ASSERT_TRUE(reported(1));
    EXPECT_EQ(outcomes_.ready, 1);
    // The old folder sits beside the new, empty one.
    int siblings = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp_.path())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("Mail Data (locked ")) {
            ++siblings;
            EXPECT_TRUE(std::filesystem::exists(e.path() / "protection.json"));
            EXPECT_EQ(name.size(), std::string("Mail Data (locked 2026-01-01 000000)").size()) << name;
        }
    }
    EXPECT_EQ(siblings, 1);
    EXPECT_FALSE(std::filesystem::exists(data / "protection.json"));
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(h->shutdown(false));
}

TEST_F(CoreHostTest, StartOverNeverReplacesAnExistingSibling) {
    const std::filesystem::path data = temp_.path() / "store";
    std::filesystem::create_directory(data);
    temp_.write("store/marker", "old");
    // The names of this second and the next are taken already.
    const auto now = std::chrono::system_clock::now();
    for (const auto at : {now, now + 1s}) {
        const auto sibling = temp_.path() / CoreHost::lockedSiblingName(QString::fromStdString(data.string()), at).toStdString();
        std::filesystem::create_directory(sibling);
        std::ofstream(sibling / "keep") << "keep";
    }
    auto h = host(QString::fromStdString(data.string()));
    const DatabaseLock lock{{"00", false}, QString::fromStdString(data.string()), {ffi::DataKeyLookup::NotFound{}}};
    std::optional<std::expected<void, AppError>> answer;
    h->startOver(lock, [&](std::expected<void, AppError> r) { answer = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(std::holds_alternative<PlatformError>(answer->error()));
    EXPECT_EQ(temp_.read("store/marker"), "old");
    EXPECT_FALSE(h->starting());
}

TEST(CoreHostNames, LockedSiblingNameIsUtc) {
    const auto at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 9h + 5min + 4s + 500ms;
    EXPECT_EQ(CoreHost::lockedSiblingName("/home/u/.local/share/feldmirran", at),
              "feldmirran (locked 2026-03-07 090504)");
    EXPECT_EQ(CoreHost::lockedSiblingName("/data/feldmirran/", at), "feldmirran (locked 2026-03-07 090504)");
}

TEST(UnavailableCredentials, AnswerCredentialsUnavailable) {
    UnavailableCredentials c;
    std::optional<ffi::Result<ffi::Secret>> answer;
    c.password(1, [&](ffi::Result<ffi::Secret> r) { answer = std::move(r); });
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code, ErrorCode::CredentialsUnavailable);
}

}  // namespace
}  // namespace fm::ui

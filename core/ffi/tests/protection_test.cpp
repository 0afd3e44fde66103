// The maximum protection switch and the encryption status against real
// SQLCipher stores: the round trip with mail keeps every row and blob and
// leaves no plaintext behind, the status shows `converting` only during the
// conversion, refusals write nothing, and a process killed at any step of a
// switch leaves a store that opens with its data and its recorded choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ffi/protection.h"
#include "ffi/search_state.h"
#include "ffi/tests/protection_test_support.h"
#include "store/data_keys.h"
#include "store/protection_file.h"
#include "store/read_frame.h"
#include "store/sealed_form.h"
#include "store/store_files.h"
#include "store/tests/blob_fixture.h"
#include "store/tests/store_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fm::ffi {
namespace {

using store::testing::Bytes;
using namespace std::chrono_literals;

constexpr const char* kChildDirEnv = "FM_PROTECTION_CHILD_DIR";
constexpr const char* kChildStepEnv = "FM_PROTECTION_CHILD_STEP";
constexpr const char* kChildOnEnv = "FM_PROTECTION_CHILD_ON";
constexpr std::string_view kMarker = "QZXW-maximum-protection-marker-4417";

std::vector<std::uint8_t> key_bytes() {
    return std::vector<std::uint8_t>(32, 0x42);
}
std::shared_ptr<const store::DataKey> data_key() {
    auto bytes = key_bytes();
    return *store::crypto::data_key_from_slice(bytes);
}

Bytes with_marker(std::size_t n, std::uint32_t seed) {
    Bytes b = store::testing::random_bytes(n, seed);
    std::copy(kMarker.begin(), kMarker.end(), b.begin() + static_cast<std::ptrdiff_t>(n / 2));
    return b;
}

bool directory_contains_marker(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const Bytes f = store::testing::read_file(e.path());
        if (std::search(f.begin(), f.end(), kMarker.begin(), kMarker.end()) != f.end()) return true;
    }
    return false;
}

struct Mail {
    std::int64_t small = 0, packed = 0;
    Bytes small_bytes = with_marker(3'000, 5), packed_bytes = with_marker(80'000, 6);
};

Mail fill(const store::Store& store) {
    Mail m;
    EXPECT_TRUE(store::testing::exec_job(store, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
    EXPECT_TRUE(store::testing::exec_job(
        store, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
               "INSERT INTO t SELECT i, '" +
                   std::string(kMarker) + "' || i FROM n"));
    m.small = store::testing::put_blob(store, m.small_bytes).value();
    m.packed = store::testing::put_blob(store, m.packed_bytes).value();
    return m;
}

void expect_mail(const store::Store& store, const Mail& m) {
    EXPECT_EQ(store::testing::read_int(store, "SELECT count(*) FROM t WHERE v = '" +
                                                  std::string(kMarker) + "' || id"),
              300);
    EXPECT_EQ(store::testing::get_blob(store, m.small)->value(), m.small_bytes);
    EXPECT_EQ(store::testing::get_blob(store, m.packed)->value(), m.packed_bytes);
}

std::int64_t plaintext_chosen(const store::Store& store) {
    return store::testing::read_int(store, "SELECT plaintext_chosen FROM seal_state WHERE id = 1");
}

Result<void> switch_to(const Core& core, bool on, store::ConversionObserver observer = {}) {
    return testing::wait_for<void>([&](Completion<void> done) {
        return protection::set_maximum_protection(core, on, std::move(done), std::move(observer));
    });
}

class ProtectionTest : public fm::testing::TempDirTest {
  protected:
    std::string data_dir() const { return (dir_.path() / "data").string(); }
    std::shared_ptr<Core> open(bool with_key) {
        auto core = with_key ? Core::open_unlocked({data_dir(), {}}, host_, key_bytes())
                             : Core::open({data_dir(), {}}, host_);
        EXPECT_TRUE(core) << (core ? "" : core.error().detail);
        return core ? *core : nullptr;
    }
    static void close(std::shared_ptr<Core>& core) {
        EXPECT_TRUE(core->shutdown());
        core.reset();
    }
    bool opens_without_key() {
        return store::Store::open(data_dir(), nullptr).has_value();
    }
    std::shared_ptr<testing::NoCredentials> host_ = std::make_shared<testing::NoCredentials>();
};

TEST_F(ProtectionTest, EncryptionStatusStartsOnceAndForwardsEveryChange) {
    auto core = open(true);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->encryption_status(), FfiEncryptionStatus{});

    auto first = std::make_shared<testing::RecordingListener>();
    ASSERT_TRUE(core->start_encryption(first, std::make_shared<testing::NoDataKey>()));
    // The current status at once, although nothing changed.
    EXPECT_TRUE(first->wait_for([](const FfiEncryptionStatus& s) { return s == FfiEncryptionStatus{}; }));

    auto second = std::make_shared<testing::RecordingListener>();
    auto again = core->start_encryption(second, std::make_shared<testing::NoDataKey>());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(again.error().detail, "encryption already started");
    auto none = core->start_encryption(nullptr, std::make_shared<testing::NoDataKey>());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, ErrorCode::InvalidArgument);

    // The first listener keeps its updates; the coordinator does not exist
    // yet, so the state stays Starting.
    ASSERT_TRUE(switch_to(*core, true));
    EXPECT_TRUE(first->wait_for([](const FfiEncryptionStatus& s) { return s.maximum && !s.converting; }));
    EXPECT_EQ(second->count(), 0u);
    EXPECT_EQ(core->encryption_status().state, FfiEncryptionState::Starting);
    close(core);
}

TEST_F(ProtectionTest, RoundTripWithMailWhileReadersRun) {
    auto core = open(true);
    ASSERT_TRUE(core);
    const store::Store& store = *core->store();
    const Mail mail = fill(store);
    ASSERT_TRUE(directory_contains_marker(data_dir()));
    EXPECT_EQ(search::current_index_key(*core->search_state()), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, failed{0};
    std::string first_failure;
    std::thread reader([&] {
        while (!stop) {
            auto r = store::read::with_reader(store, [](store::Connection& c) {
                return c.query_int("SELECT count(*) FROM t");
            });
            if (r && *r == 300) {
                ++reads;
            } else {
                if (failed++ == 0) first_failure = r ? std::to_string(*r) : r.error().message();
            }
        }
    });

    std::vector<bool> converting_seen;
    auto look = [&](store::ConversionStep step) {
        if (step == store::ConversionStep::Exported)
            converting_seen.push_back(core->encryption_status().converting);
    };
    auto on = switch_to(*core, true, look);
    ASSERT_TRUE(on) << on.error().detail;
    EXPECT_EQ(converting_seen, std::vector<bool>{true});
    EXPECT_TRUE(core->encryption_status().maximum);
    EXPECT_FALSE(core->encryption_status().converting);
    EXPECT_TRUE(store::key_slot_is_set(store));
    EXPECT_NE(search::current_index_key(*core->search_state()), nullptr);
    EXPECT_EQ(plaintext_chosen(store), 0);
    expect_mail(store, mail);
    auto record = store::read_protection_file(data_dir()).value();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->key_id, store::crypto::key_id_hex(data_key()->key_id()));

    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    // Readers may be refused for the moment of the swap ("database is
    // locked"); they read the whole table before and after it.
    if (failed.load() > 0) {
        EXPECT_EQ(first_failure, "sqlite: database is locked");
    }
    EXPECT_EQ(store::testing::read_int(store, "SELECT count(*) FROM t"), 300);
    close(core);

    // Encrypted: no plaintext left, and it opens only with the key.
    EXPECT_FALSE(directory_contains_marker(data_dir()));
    EXPECT_FALSE(opens_without_key());

    core = open(true);
    ASSERT_TRUE(core);
    EXPECT_TRUE(core->encryption_status().converting == false);
    auto off = switch_to(*core, false);
    ASSERT_TRUE(off) << off.error().detail;
    EXPECT_FALSE(core->encryption_status().maximum);
    EXPECT_FALSE(store::key_slot_is_set(*core->store()));
    EXPECT_EQ(search::current_index_key(*core->search_state()), nullptr);
    EXPECT_EQ(plaintext_chosen(*core->store()), 1);
    expect_mail(*core->store(), mail);
    close(core);
    EXPECT_TRUE(opens_without_key());
}

TEST_F(ProtectionTest, RefusalsAndFailuresWriteNothingAndClearConverting) {
    auto core = open(false);
    ASSERT_TRUE(core);
    // Already plaintext: the choice is recorded, nothing else happens.
    const FfiEncryptionStatus before = core->encryption_status();
    ASSERT_TRUE(switch_to(*core, false));
    EXPECT_EQ(plaintext_chosen(*core->store()), 1);
    EXPECT_EQ(core->encryption_status(), before);

    // Locked: refused before any write.
    auto locked = switch_to(*core, true);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code, ErrorCode::DataLocked);
    EXPECT_EQ(locked.error().detail, "no data key loaded");
    EXPECT_EQ(plaintext_chosen(*core->store()), 1);
    close(core);

    core = open(true);
    ASSERT_TRUE(core);
    const store::Store& store = *core->store();
    // A protection record that cannot be read stops the switch after
    // `converting` was raised; it is cleared again.
    {
        std::ofstream out(std::filesystem::path(data_dir()) / "protection.json");
        out << "{ broken";
    }
    auto bad_record = switch_to(*core, true);
    ASSERT_FALSE(bad_record);
    EXPECT_EQ(bad_record.error().code, ErrorCode::Internal);
    EXPECT_TRUE(bad_record.error().detail.starts_with("protection.json: ")) << bad_record.error().detail;
    EXPECT_FALSE(core->encryption_status().converting);
    EXPECT_FALSE(core->encryption_status().maximum);
    EXPECT_FALSE(store::key_slot_is_set(store));
    // The choice stays recorded for the next run.
    EXPECT_EQ(plaintext_chosen(store), 0);
    std::filesystem::remove(std::filesystem::path(data_dir()) / "protection.json");

    // The installed key is not the one the seal state records.
    ASSERT_TRUE(store::testing::exec_job(store, "UPDATE seal_state SET key_id = NULL WHERE id = 1"));
    auto unrecorded = switch_to(*core, true);
    ASSERT_FALSE(unrecorded);
    EXPECT_EQ(unrecorded.error().code, ErrorCode::Internal);
    EXPECT_EQ(unrecorded.error().detail, "the armed data key is not recorded");
    EXPECT_FALSE(core->encryption_status().converting);
    EXPECT_FALSE(store::key_slot_is_set(store));

    // After shutdown the switch is refused by the runtimes.
    EXPECT_TRUE(core->shutdown());
    auto late = switch_to(*core, true);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(late.error().detail, "core shut down");
}

// Child of KilledSwitchLeavesAWholeStore: switches and dies at the step.
TEST(ProtectionCrash, Child) {
    const char* dir = std::getenv(kChildDirEnv);
    const char* step = std::getenv(kChildStepEnv);
    const char* on = std::getenv(kChildOnEnv);
    if (dir == nullptr || step == nullptr || on == nullptr) GTEST_SKIP() << "runs only as a child";
    const auto kill_at = static_cast<store::ConversionStep>(std::atoi(step));
    auto core = Core::open_unlocked({dir, {}}, std::make_shared<testing::NoCredentials>(), key_bytes());
    if (!core) std::_Exit(3);
    auto r = switch_to(**core, std::string(on) == "1", [&](store::ConversionStep s) {
        if (s == kill_at) ::kill(::getpid(), SIGKILL);
    });
    std::_Exit(r ? 0 : 4);
}

TEST(ProtectionCrash, KilledSwitchLeavesAWholeStore) {
    for (int step = 0; step <= static_cast<int>(store::ConversionStep::WriterReopened); ++step) {
        for (bool on : {true, false}) {
            SCOPED_TRACE("step " + std::to_string(step) + (on ? " switching on" : " switching off"));
            fm::testing::TempDir dir;
            const std::string data = (dir.path() / "data").string();
            Mail mail;
            {
                auto core = Core::open_unlocked({data, {}}, std::make_shared<testing::NoCredentials>(),
                                                key_bytes());
                ASSERT_TRUE(core);
                mail = fill(*(*core)->store());
                if (!on) {
                    ASSERT_TRUE(switch_to(**core, true));
                }
                ASSERT_TRUE((*core)->shutdown());
            }
            const std::string env_dir = std::string(kChildDirEnv) + "=" + data;
            const std::string env_step = std::string(kChildStepEnv) + "=" + std::to_string(step);
            const std::string env_on = std::string(kChildOnEnv) + "=" + (on ? "1" : "0");
            std::vector<char*> env;
            for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
            env.push_back(const_cast<char*>(env_dir.c_str()));
            env.push_back(const_cast<char*>(env_step.c_str()));
            env.push_back(const_cast<char*>(env_on.c_str()));
            env.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            std::string exe = "/proc/self/exe";
            std::string filter = "--gtest_filter=ProtectionCrash.Child";
            char* argv[] = {exe.data(), filter.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
            posix_spawn_file_actions_destroy(&actions);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

            // The store opens in one form with all its mail, and the choice
            // was recorded before the conversion began.
            auto core = Core::open_unlocked({data, {}}, std::make_shared<testing::NoCredentials>(),
                                            key_bytes());
            ASSERT_TRUE(core) << core.error().detail;
            const store::Store& store = *(*core)->store();
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "sqlite.convert"));
            expect_mail(store, mail);
            EXPECT_EQ(plaintext_chosen(store), on ? 0 : 1);
            EXPECT_EQ(store::key_slot_is_set(store),
                      *store::lacks_plain_sqlite_header(std::filesystem::path(data) / "mail.sqlite"));

            // The recorded choice drives the next run to the chosen form.
            const bool chosen_on = plaintext_chosen(store) == 0;
            auto next = switch_to(**core, chosen_on);
            ASSERT_TRUE(next) << next.error().detail;
            EXPECT_EQ(store::key_slot_is_set(store), on);
            expect_mail(store, mail);
            ASSERT_TRUE((*core)->shutdown());
        }
    }
}

}  // namespace
}  // namespace fm::ffi

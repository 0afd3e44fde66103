// SecretStore against a real gnome-keyring-daemon on a private session bus.
// CTest runs each case in a process of its own, since libsecret and GDBus
// keep their session connection for the life of a process.
#include "platform/SecretStore.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <thread>

#include "support/ui/session_bus.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using fm::testing::PrivateSessionBus;

SecretBytes binarySecret() {
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    bytes[5] = 0;  // an embedded NUL must survive
    bytes[6] = 0xff;
    return SecretBytes(std::move(bytes));
}

class SecretStoreTest : public ::testing::Test {
  protected:
    void start(PrivateSessionBus::Keyring keyring) {
        bus_ = std::make_unique<PrivateSessionBus>(keyring);
        ASSERT_EQ(bus_->failure(), "");
        bus_->exportEnvironment();
    }
    void TearDown() override {
        SecretStore::disconnect();
        bus_.reset();
    }
    std::unique_ptr<PrivateSessionBus> bus_;
};

TEST_F(SecretStoreTest, BinarySecretRoundTripsAndMissingItemsAreNotFound) {
    start(PrivateSessionBus::Keyring::Unlocked);
    const SecretBytes secret = binarySecret();
    ASSERT_EQ(SecretStore::write("imap", "ann@example.org", secret, "label"), std::nullopt);
    auto read = SecretStore::read("imap", "ann@example.org");
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(read));
    EXPECT_TRUE(std::get<SecretBytes>(read) == secret);
    EXPECT_EQ(std::get<SecretBytes>(read).size(), 32u);

    EXPECT_TRUE(std::holds_alternative<SecretNotFound>(SecretStore::read("imap", "bob@example.org")));
    EXPECT_TRUE(std::holds_alternative<SecretNotFound>(SecretStore::read("smtp", "ann@example.org")));

    // Overwrite, list, delete (twice).
    ASSERT_EQ(SecretStore::write("imap", "ann@example.org", SecretBytes("new", 3), "label"), std::nullopt);
    ASSERT_EQ(SecretStore::write("imap", "carl@example.org", SecretBytes("c", 1), "label"), std::nullopt);
    auto list = SecretStore::accounts("imap");
    ASSERT_TRUE(std::holds_alternative<QStringList>(list));
    EXPECT_EQ(std::get<QStringList>(list), (QStringList{"ann@example.org", "carl@example.org"}));
    EXPECT_TRUE(std::get<SecretBytes>(SecretStore::read("imap", "ann@example.org")) == SecretBytes("new", 3));
    EXPECT_EQ(SecretStore::remove("imap", "ann@example.org"), std::nullopt);
    EXPECT_EQ(SecretStore::remove("imap", "ann@example.org"), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<SecretNotFound>(SecretStore::read("imap", "ann@example.org")));
    EXPECT_EQ(std::get<QStringList>(SecretStore::accounts("imap")), QStringList{"carl@example.org"});
}

TEST_F(SecretStoreTest, EightThreadsReadAtOnce) {
    start(PrivateSessionBus::Keyring::Unlocked);
    const SecretBytes secret = binarySecret();
    ASSERT_EQ(SecretStore::write("imap", "ann", secret, "label"), std::nullopt);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto r = SecretStore::read("imap", "ann");
                if (auto* b = std::get_if<SecretBytes>(&r); b && *b == secret) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40);
}

TEST_F(SecretStoreTest, AsynchronousFormsAnswerInTheContextsThread) {
    start(PrivateSessionBus::Keyring::Unlocked);
    QObject context;
    std::optional<SecretWriteResult> written;
    SecretStore::write("imap", "ann", binarySecret(), "label", &context, [&](SecretWriteResult r) {
        EXPECT_EQ(QThread::currentThread(), context.thread());
        written = r;
    });
    ASSERT_TRUE(fm::testing::spin_until([&] { return written.has_value(); }, 10000));
    EXPECT_EQ(*written, std::nullopt);
    std::optional<SecretReadResult> read;
    SecretStore::read("imap", "ann", &context, [&](SecretReadResult r) { read = std::move(r); });
    ASSERT_TRUE(fm::testing::spin_until([&] { return read.has_value(); }, 10000));
    EXPECT_TRUE(std::get<SecretBytes>(*read) == binarySecret());

    // A context gone before the answer gets none.
    bool called = false;
    auto gone = std::make_unique<QObject>();
    SecretStore::read("imap", "ann", gone.get(), [&](SecretReadResult) { called = true; });
    gone.reset();
    fm::testing::spin_for(300);
    EXPECT_FALSE(called);
}

TEST_F(SecretStoreTest, WithoutUnlockWritesFailWithAStatusAndDoNotHang) {
    start(PrivateSessionBus::Keyring::Locked);
    const auto before = std::chrono::steady_clock::now();
    const auto r = SecretStore::write("imap", "ann", binarySecret(), "label");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->code, SecretStatus::kNoUnlockedCollection) << r->message;
}

TEST_F(SecretStoreTest, ABusWithoutAKeyringHasNoSecretService) {
    start(PrivateSessionBus::Keyring::None);
    auto r = SecretStore::read("imap", "ann");
    ASSERT_TRUE(std::holds_alternative<SecretStatus>(r));
    EXPECT_EQ(std::get<SecretStatus>(r).code, SecretStatus::kNoSecretService) << std::get<SecretStatus>(r).message;
    const auto w = SecretStore::write("imap", "ann", binarySecret(), "label");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->code, SecretStatus::kNoSecretService);
}

TEST_F(SecretStoreTest, NoBusHasNoSecretService) {
    fm::testing::TempDir empty;
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keep = saved ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
    auto r = SecretStore::read("imap", "ann");
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    ASSERT_TRUE(std::holds_alternative<SecretStatus>(r));
    EXPECT_EQ(std::get<SecretStatus>(r).code, SecretStatus::kNoSecretService);
}

TEST(SecretBytes, CompareAndWipe) {
    SecretBytes a("abc", 3), b("abc", 3), c("abd", 3), d("ab", 2);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    a.wipe();
    EXPECT_TRUE(a.empty());
    SecretBytes moved = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(moved.size(), 3u);
}

}  // namespace
}  // namespace fm::ui

#include "ffi/host_call.h"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "ffi/tests/runtime_test_support.h"

namespace fm::ffi {
namespace {

// A credential provider whose answers the test gives by hand, from any thread.
class ManualCredentials : public CredentialProvider {
  public:
    enum class Mode { Keep, Throw, Drop };
    Mode mode = Mode::Keep;
    std::optional<Completion<Secret>> pending;
    std::atomic<int> cancels{0};
    std::atomic<std::int64_t> last_account{0};
    // Runs inside password() before it returns its token.
    std::function<void()> while_starting;

    HostCancelToken access_token(std::int64_t, Completion<Token>) override { return {}; }
    HostCancelToken oauth_token(std::int64_t, bool, Completion<Token>) override { return {}; }
    HostCancelToken password(std::int64_t account_id, Completion<Secret> done) override {
        if (mode == Mode::Throw) throw std::runtime_error("keychain locked");
        if (mode == Mode::Keep) pending.emplace(std::move(done));
        last_account = account_id;  // published after `pending`
        if (while_starting) while_starting();
        return HostCancelToken([this] { ++cancels; });
    }
};

asio::awaitable<Expected<Secret>> ask_password(std::shared_ptr<ManualCredentials> host) {
    // Named first: g++ 12 destroys a lambda temporary with non-trivial
    // captures twice when it is built inside the co_await expression.
    auto start = [host](Completion<Secret> done) { return host->password(7, std::move(done)); };
    auto answer = co_await await_host<Secret>(std::move(start));
    co_return answer;
}

class HostCallTest : public ::testing::Test {
  protected:
    void SetUp() override { runtimes_ = std::move(*Runtimes::build()); }
    void TearDown() override { EXPECT_TRUE(testing::shut_down(*runtimes_)); }

    // Starts a core operation that waits for the host's password.
    testing::Answer<Secret>& start_wait() {
        runtimes_->run<Secret>(
            RuntimeKind::User, [host = host_]() { return ask_password(host); }, answer_.done());
        return answer_;
    }

    std::shared_ptr<Runtimes> runtimes_;
    std::shared_ptr<ManualCredentials> host_ = std::make_shared<ManualCredentials>();
    testing::Answer<Secret> answer_;
};

TEST_F(HostCallTest, AnAnswerFromAnotherThreadResumesTheOperation) {
    auto& answer = start_wait();
    ASSERT_TRUE(testing::eventually([&] { return host_->last_account == 7; }));
    std::thread([&] { (*host_->pending)(Secret{"hunter2"}); }).join();
    EXPECT_EQ(answer.get().value().value, "hunter2");
    EXPECT_EQ(host_->cancels, 0);
}

TEST_F(HostCallTest, TheHostsErrorBecomesTheOperationsError) {
    auto& answer = start_wait();
    ASSERT_TRUE(testing::eventually([&] { return host_->last_account == 7; }));
    (*host_->pending)(
        std::unexpected(to_ffi_error(CoreError(ErrorCode::CredentialsUnavailable, "no password")
                                         .with_param("account", std::int64_t{7}))));
    auto r = answer.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::CredentialsUnavailable);
    EXPECT_EQ(r.error().message(), "no password");
    EXPECT_EQ(std::get<std::int64_t>(*r.error().param("account")), 7);
}

TEST_F(HostCallTest, AHostThatThrowsOrDropsItsCompletionGivesCallbackFailed) {
    host_->mode = ManualCredentials::Mode::Throw;
    auto r = start_wait().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "callback failed: keychain locked");

    testing::Answer<Secret> dropped;
    host_->mode = ManualCredentials::Mode::Drop;
    runtimes_->run<Secret>(
        RuntimeKind::User, [host = host_]() { return ask_password(host); }, dropped.done());
    auto d = dropped.get();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "callback failed: completion dropped without an answer");
}

TEST(HostCall, ASynchronousHostMethodThatThrowsGivesCallbackFailed) {
    auto r = call_host([]() -> FfiCleanupConditions { throw std::runtime_error("no power info"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "callback failed: no power info");
    EXPECT_TRUE(call_host([] {}).has_value());
}

// An operation that stops waiting for the host cancels the host's token; an
// answer that comes afterwards is discarded.
TEST(HostCall, CancellingTheWaitCancelsTheHostsToken) {
    auto host = std::make_shared<ManualCredentials>();
    asio::io_context context;
    asio::cancellation_signal signal;
    std::optional<Expected<Secret>> result;
    asio::co_spawn(
        context,
        [host, &result]() -> asio::awaitable<void> { result = co_await ask_password(host); },
        asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
    while (!host->pending) context.run_one();

    signal.emit(asio::cancellation_type::terminal);
    context.restart();
    context.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(host->cancels, 1);

    (*host->pending)(Secret{"late"});
    context.restart();
    context.run();
    EXPECT_FALSE(*result);
    EXPECT_EQ(host->cancels, 1);
}

// The operation may stop waiting while the host method is still starting
// (the cancellation comes from another thread): the token the host returns
// afterwards is cancelled all the same.
TEST(HostCall, ACancellationWhileTheHostIsStartingStillCancelsItsToken) {
    auto host = std::make_shared<ManualCredentials>();
    asio::io_context context;
    asio::cancellation_signal signal;
    host->while_starting = [&] { signal.emit(asio::cancellation_type::terminal); };
    std::optional<Expected<Secret>> result;
    asio::co_spawn(
        context,
        [host, &result]() -> asio::awaitable<void> { result = co_await ask_password(host); },
        asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
    context.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(host->cancels, 1);

    (*host->pending)(Secret{"late"});
    EXPECT_EQ(host->cancels, 1);
}

}  // namespace
}  // namespace fm::ffi

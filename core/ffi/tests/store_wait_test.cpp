// Blocking waits on store replies from the core's own threads: a runtime
// worker is refused (its task answers "task panicked" and the worker goes
// on), a blocking-pool thread waits and gets the answer.
#include <gtest/gtest.h>

#include <variant>

#include "ffi/runtimes.h"
#include "ffi/tests/runtime_test_support.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace fm::ffi {
namespace {

using Unit = std::monostate;

store::ReplyReceiver<int> answer_seven(const store::Store& store) {
    return store::submit_job<int>(
        store, store::Durability::normal(), false, [](store::WriteCtx&, std::uint64_t) {
            return Expected<store::JobStep<int>>(store::JobStep<int>::done(7));
        });
}

TEST(StoreWait, RefusedOnRuntimeWorkersAllowedOnTheBlockingPool) {
    fm::testing::TempDir dir;
    auto opened = store::Store::open(dir.path() / "store", nullptr);
    ASSERT_TRUE(opened) << opened.error().message();
    const store::Store store = *opened;
    auto built = Runtimes::build();
    ASSERT_TRUE(built);
    auto runtimes = std::move(*built);

    for (RuntimeKind kind : kRuntimeKinds) {
        testing::Answer<int> refused, after, blocking;
        runtimes->run<int>(
            kind,
            [store]() -> asio::awaitable<Expected<int>> {
                co_return store::wait_reply_blocking(answer_seven(store));
            },
            refused.done());
        auto r = refused.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), ErrorCode::Internal);
        EXPECT_EQ(r.error().message(), "task panicked");

        // The worker is still there for the next task.
        runtimes->run<int>(
            kind, []() -> asio::awaitable<Expected<int>> { co_return 1; }, after.done());
        EXPECT_EQ(after.get().value(), 1);

        runtimes->run_blocking<int>(
            kind, [store] { return store::wait_reply_blocking(answer_seven(store)); },
            blocking.done());
        EXPECT_EQ(blocking.get().value(), 7);
    }
    EXPECT_TRUE(testing::shut_down(*runtimes));
}

}  // namespace
}  // namespace fm::ffi

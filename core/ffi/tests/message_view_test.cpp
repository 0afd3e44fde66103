#include "ffi/message_view.h"

#include <gtest/gtest.h>

#include "ffi/export_task.h"
#include "ffi/tests/runtime_test_support.h"

namespace fm::ffi {
namespace {

// A list of three messages (ids 10, 20, 30) that also records which thread
// read it.
class ThreeRows : public MessageViewSource {
  public:
    Expected<std::uint64_t> count() override {
        read_on = std::string(current_thread_name());
        return 3;
    }
    Expected<std::vector<std::uint64_t>> date_positions(
        std::vector<std::int64_t> timestamps) override {
        return std::vector<std::uint64_t>(timestamps.size(), 0);
    }
    Expected<std::optional<std::uint64_t>> index_of(std::int64_t id) override {
        if (id % 10 != 0 || id < 10 || id > 30) return std::nullopt;
        return static_cast<std::uint64_t>(id / 10 - 1);
    }
    Expected<FfiIndices> indexes_of(std::vector<std::int64_t> messages) override {
        FfiIndices out{3, 0, {}};
        for (auto id : messages) out.positions.push_back(*index_of(id));
        return out;
    }
    Expected<FfiWindow> window(std::uint64_t start, std::uint64_t, bool) override {
        if (start > 3) return fail(ErrorCode::InvalidArgument, "window past the end");
        return FfiWindow{3, start, 7, {}};
    }
    std::string read_on;
};

template <typename T>
Result<T> await(std::function<CallHandle(Completion<T>)> call) {
    std::promise<Result<T>> promise;
    call([&](Result<T> r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
}

TEST(MessageView, AwaitedMethodsReadTheListOnTheUserRuntime) {
    auto runtimes = std::move(*Runtimes::build());
    auto source = std::make_shared<ThreeRows>();
    const MessageView view(5, true, false, source, runtimes);
    EXPECT_EQ(view.id(), 5u);
    EXPECT_TRUE(view.is_grouped());
    EXPECT_FALSE(view.is_unread_only());

    EXPECT_EQ(await<std::uint64_t>([&](auto done) { return view.count(std::move(done)); }).value(),
              3u);
    EXPECT_EQ(source->read_on, "veravode-user");
    EXPECT_EQ(await<std::optional<std::uint64_t>>([&](auto done) {
                  return view.index_of(99, std::move(done));
              }).value(),
              std::nullopt);
    auto indices = await<FfiIndices>([&](auto done) {
                       return view.indexes_of({30, 99, 10}, std::move(done));
                   }).value();
    EXPECT_EQ(indices.positions, (std::vector<std::optional<std::uint64_t>>{2, std::nullopt, 0}));
    EXPECT_TRUE(await<std::vector<std::uint64_t>>(
                    [&](auto done) { return view.date_positions({}, std::move(done)); })
                    .value()
                    .empty());

    auto past =
        await<FfiWindow>([&](auto done) { return view.window(9, 50, false, std::move(done)); });
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().key, "error.invalid_argument");
    EXPECT_EQ(past.error().detail, "window past the end");

    ASSERT_TRUE(testing::shut_down(*runtimes));
    auto after =
        await<FfiWindow>([&](auto done) { return view.window(0, 50, false, std::move(done)); });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(after.error().detail, "core shut down");
}

TEST(ExportTask, CancelSetsTheSharedFlagAnyNumberOfTimes) {
    auto shared = std::make_shared<ExportShared>();
    const ExportTask task(shared);
    EXPECT_FALSE(shared->cancelled.load());
    task.cancel();
    task.cancel();
    EXPECT_TRUE(shared->cancelled.load());
}

}  // namespace
}  // namespace fm::ffi

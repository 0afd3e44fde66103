#include "mcp-bridge/mcp_handling.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (GCC ships no header for it): the bytes
// the program holds allocated right now, without freed ones in quarantine.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <string>
#include <vector>

namespace fm::bridge {
namespace {

// handle_line with an in-memory writer and a queue no worker drains.
class HandleLineTest : public ::testing::Test {
  protected:
    HandleLineTest()
        : writer_([this](std::string_view bytes) {
              out_.append(bytes);
              return true;
          }) {}

    std::string feed(std::string_view line) {
        out_.clear();
        handle_line(line, writer_, queue_, cancelled_);
        return out_;
    }

    std::string out_;
    ReplyWriter writer_;
    CallQueue queue_;
    CancelledCalls cancelled_;
};

TEST_F(HandleLineTest, AnswersAreCompactSortedAndEscapeOnlyWhatJsonNeeds) {
    EXPECT_EQ(feed(R"({"jsonrpc":"2.0","id":"\u0001\u001f\/é\u2028","method":"x"})"),
              "{\"error\":{\"code\":-32601,\"message\":\"Method not found: x\"},"
              "\"id\":\"\\u0001\\u001f/é\u2028\",\"jsonrpc\":\"2.0\"}\n");
    EXPECT_EQ(feed(R"({"method":"ping","id":-9223372036854775808,"jsonrpc":"2.0"})"),
              "{\"id\":-9223372036854775808,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // A member given twice counts with its last value.
    EXPECT_EQ(feed(R"({"jsonrpc":"1.0","id":1,"method":"ping","jsonrpc":"2.0"})"),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(HandleLineTest, NestingLimitCountsTheOuterObject) {
    const auto nested = [](int levels) {
        std::string inner = std::string(levels - 1, '[') + std::string(levels - 1, ']');
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + inner + "}";
    };
    EXPECT_EQ(feed(nested(127)), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // Refused, but its id was read whole before the fault.
    EXPECT_EQ(feed(nested(128)),
              "{\"error\":{\"code\":-32700,\"message\":\"Parse "
              "error\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n");
}

TEST_F(HandleLineTest, ParseErrorCarriesTheIdReadBeforeTheFault) {
    struct Case {
        std::string_view line;
        std::string_view id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"query":"abc)", "7"},
        {R"({"id":"a\"b","method":"ping",,})", "\"a\\\"b\""},
        {R"({"id":1,"id":2,"x":})", "2"},
        {R"({"id":1,"k":"v","k":"w"} x)", "1"},
        {R"({"params":{"id":3},"x":})", "null"},
        {R"({"id":1.5,"x":})", "null"},
        {R"({"id":-0,"x":})", "null"},
        {R"({"id":[1],"x":})", "null"},
        {R"({"id":{"id":1},)", "null"},
        {R"({"x":"a","id":"abc)", "null"},
        {R"({"x":})", "null"},
        {R"([{"id":1},)", "null"},
        {R"({"x":"\ud800","id":5,)", "5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feed(c.line), "{\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":" +
                                    std::string(c.id) + ",\"jsonrpc\":\"2.0\"}\n")
            << c.line;
    }
    // A lone surrogate escape is no fault: the call is queued.
    EXPECT_EQ(feed(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"q":"abc\ud83d"}})"),
              "");
    queue_.close_sending();  // so that take() answers nothing instead of waiting
    const auto queued = queue_.take();
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->params, "{\"q\":\"abc\uFFFD\"}");
}

TEST_F(HandleLineTest, QueueHoldsSixtyFourCallsThenRefusesAtOnce) {
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(
            feed(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call"})"),
            "");
    }
    EXPECT_EQ(feed(R"({"jsonrpc":"2.0","id":"x","method":"tools/call"})"),
              "{\"error\":{\"code\":-32000,\"message\":\"Too many pending requests\"},\"id\":\"x\","
              "\"jsonrpc\":\"2.0\"}\n");
    const auto first = queue_.take();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, Json(0));
    EXPECT_EQ(first->params, "null");

    queue_.close_receiving();
    EXPECT_EQ(
        feed(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})"),
        "{\"error\":{\"code\":-32000,\"message\":\"Feldmirran bridge is shutting down\"},\"id\":1,"
        "\"jsonrpc\":\"2.0\"}\n");
}

// A full queue must cost about what its lines cost: a parsed value of many
// small containers takes some thirty times the memory of its text.
TEST_F(HandleLineTest, QueuedCallsHoldTheirParamsAsCompactText) {
    std::string items;
    while (items.size() < 32 * 1024) items += "{}, [],";
    items += "{}";
    const std::string params = "{\"arguments\": [" + items + "], \"name\": \"x\"}";
    std::string compact = params;
    std::erase(compact, ' ');

#if defined(__SANITIZE_ADDRESS__)
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
#endif
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(feed(R"({"jsonrpc":"2.0","method":"tools/call","id":)" + std::to_string(i) +
                       R"(,"params":)" + params + "}"),
                  "");
    }
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t held = __sanitizer_get_current_allocated_bytes() - before;
    EXPECT_LT(held, 64 * 2 * params.size()) << "bytes held by 64 queued calls";
#endif
    const auto first = queue_.take();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->params, compact);
}

TEST_F(HandleLineTest, CancellationRecordsOnlyStringOrIntegerIds) {
    struct Case {
        std::string request_id;
        std::string text;  // "" when the notification must be ignored
    };
    const Case cases[] = {
        {"7", "7"}, {"\"7\"", "\"7\""}, {"-3", "-3"}, {"7.0", ""}, {"null", ""}, {"[7]", ""},
    };
    for (const auto& c : cases) {
        CancelledCalls fresh;
        out_.clear();
        handle_line(
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
                c.request_id + "}}",
            writer_, queue_, fresh);
        EXPECT_EQ(out_, "") << c.request_id;
        EXPECT_EQ(fresh.size(), c.text.empty() ? 0u : 1u) << c.request_id;
        if (!c.text.empty()) {
            EXPECT_TRUE(is_cancelled(fresh, c.text)) << c.request_id;
        }
    }
    // As a request (with an id) it is no method of ours.
    EXPECT_EQ(
        feed(
            R"({"jsonrpc":"2.0","id":2,"method":"notifications/cancelled","params":{"requestId":1}})"),
        "{\"error\":{\"code\":-32601,\"message\":\"Method not found: notifications/cancelled\"},"
        "\"id\":2,\"jsonrpc\":\"2.0\"}\n");
    EXPECT_EQ(cancelled_.size(), 0u);
}

TEST(CancelledCalls, EmptiedWhenFullBeforeAdding) {
    CancelledCalls cancelled;
    for (int i = 0; i < 256; ++i) cancelled.add(std::to_string(i));
    EXPECT_EQ(cancelled.size(), 256u);
    cancelled.add("new");
    EXPECT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled.contains("new"));
}

TEST(CallQueue, ConsumerDrainsQueuedCallsAfterClose) {
    CallQueue queue(2);
    EXPECT_EQ(queue.offer({Json(1), "null"}), CallQueue::Offer::Queued);
    EXPECT_EQ(queue.offer({Json(2), "null"}), CallQueue::Offer::Queued);
    EXPECT_EQ(queue.offer({Json(3), "null"}), CallQueue::Offer::Full);
    queue.close_sending();
    EXPECT_EQ(queue.take()->id, Json(1));
    EXPECT_EQ(queue.take()->id, Json(2));
    EXPECT_FALSE(queue.take().has_value());
}

TEST(UpstreamWorker, CancelledCallIsNeitherSentNorAnswered) {
    std::string out;
    ReplyWriter writer([&](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    CallQueue queue;
    CancelledCalls cancelled;
    Upstream upstream;
    upstream.socket_path = "/nonexistent/agent.sock";
    ASSERT_EQ(queue.offer({Json(7), R"({"name":"archive"})"}), CallQueue::Offer::Queued);
    ASSERT_EQ(queue.offer({Json("7"), "null"}), CallQueue::Offer::Queued);
    cancelled.add("7");
    queue.close_sending();
    ::testing::internal::CaptureStderr();
    run_upstream_worker(queue, upstream, cancelled, writer);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Only the string id "7" went out; it found no app.
    EXPECT_EQ(err, "feldmirran-mcp: cannot connect to the app (entity not found)\n");
    EXPECT_EQ(out, "{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"result\":" +
                       agent_protocol::write_json(not_running_result()) + "}\n");
    EXPECT_EQ(cancelled.size(), 0u);
    EXPECT_EQ(upstream.next_id, 1u);
}

}  // namespace
}  // namespace fm::bridge

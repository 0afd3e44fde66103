// The bridge's message layer towards the AI client: JSON-RPC 2.0 lines in,
// answers out, tool calls handed to the upstream worker.
//
// Threads: handle_line runs on the reader (main thread), run_upstream_worker
// on the one upstream worker. ReplyWriter, CallQueue and CancelledCalls are
// the only state they share; each guards itself with its own mutex.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "mcp-bridge/upstream.h"

namespace fm::bridge {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
// A burst of calls beyond this is refused at once instead of held.
inline constexpr std::size_t kCallQueueCapacity = 64;
// Cancellations of calls that never come would otherwise pile up forever.
inline constexpr std::size_t kMaxCancelledCalls = 256;

// JSON-RPC 2.0 error codes the bridge answers with.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kServerError = -32000;

// Writes whole lines to standard output (or a test's sink) under one lock, so
// the reader's and the worker's answers never mix within a line.
class ReplyWriter {
  public:
    // Writes `bytes` completely or reports false.
    using Sink = std::function<bool(std::string_view bytes)>;

    // Standard output.
    ReplyWriter();
    explicit ReplyWriter(Sink sink) : sink_(std::move(sink)) {}

    void write_line(std::string_view line_with_newline);

  private:
    std::mutex mutex_;
    Sink sink_;  // guarded by mutex_
};

struct PendingCall {
    Json id;
    // The request's "params" as compact JSON text ("null" when it had none).
    // A parsed value can take thirty times the memory of its text, and up to
    // kCallQueueCapacity calls of up to a line's 8 MiB each may wait.
    std::string params;
};

// Bounded FIFO between the reader (one producer) and the worker (one
// consumer). The call the worker is running is no longer in it.
class CallQueue {
  public:
    enum class Offer { Queued, Full, Closed };

    explicit CallQueue(std::size_t capacity = kCallQueueCapacity) : capacity_(capacity) {}

    // Never blocks.
    Offer offer(PendingCall call);
    // Blocks until a call is queued; nothing once the producer has closed the
    // queue and every queued call was taken.
    std::optional<PendingCall> take();
    // The producer is done (end of input).
    void close_sending();
    // The consumer is gone; further offers are Closed.
    void close_receiving();
    // Drops what waits (fuzzing and tests without a worker).
    void clear();

  private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PendingCall> calls_;  // guarded by mutex_
    bool sending_closed_ = false;    // guarded by mutex_
    bool receiving_closed_ = false;  // guarded by mutex_
};

// Request-id texts (the id as compact JSON, so the string "7" and the integer
// 7 differ) of cancelled calls.
class CancelledCalls {
  public:
    void add(const std::string& id_text);
    bool contains(const std::string& id_text);
    void remove(const std::string& id_text);
    std::size_t size();

  private:
    std::mutex mutex_;
    std::unordered_set<std::string> ids_;  // guarded by mutex_
};

bool is_cancelled(CancelledCalls& cancelled, const std::string& id_text);
std::string request_id_text(const Json& id);

Json success_response(const Json& id, Json result);
Json error_response(const Json& id, int code, std::string_view message,
                    std::optional<Json> data = std::nullopt);
void write_message(ReplyWriter& writer, const Json& message);

Json initialize_result();
// The built-in tool list, read afresh from its text for every request.
Json offline_tools();
Json not_running_result();

// The id of a line that fails to parse, where its top-level "id" (a string
// or an integer) stands whole before the fault; null otherwise. An answer
// with the id lets the client end the call instead of waiting for it.
Json readable_request_id(std::string_view line);

// One trimmed, non-empty input line: answered, queued or ignored.
void handle_line(std::string_view line, ReplyWriter& writer, CallQueue& queue,
                 CancelledCalls& cancelled);

// Runs until the queue is closed and empty; answers every call it takes
// (except cancelled ones), then closes the app connection.
void run_upstream_worker(CallQueue& queue, Upstream& upstream, CancelledCalls& cancelled,
                         ReplyWriter& writer);

}  // namespace fm::bridge

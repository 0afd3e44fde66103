// The bridge's side of the app's agent socket.
//
// Upstream keeps at most one connection to the app, opens it only when a call
// needs it, proves it with hello, and sends each tool call as one agent
// request. Every socket operation is blocking and bounded by SO_RCVTIMEO /
// SO_SNDTIMEO, so a silent app can hold a call for at most one limit per
// receive. Owned and entered by the upstream worker thread alone; the
// is_cancelled check it is handed may take a lock of its own, never held
// across a socket operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "agent-protocol/json_reader.h"
#include "agent-protocol/message.h"

namespace fm::bridge {

using Json = fm::agent_protocol::Json;

// The agent socket's path must fit sockaddr_un everywhere the app runs; the
// app's server keeps the same limit.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

// What one tools/call came to, answered by the worker.
struct CallReply {
    Json result;
};
struct CallFailure {
    std::string message;
    std::optional<Json> data;
};
struct CallCancelled {};
struct CallUnreachable {};
using CallOutcome = std::variant<CallReply, CallFailure, CallCancelled, CallUnreachable>;

// A platform error as the bridge names it: "ConnectionRefused" in exchange
// texts, "connection refused" in the cannot-connect line.
struct IoCategory {
    std::string_view name;
    std::string_view description;
};
IoCategory io_category(int error_number);
inline constexpr IoCategory kInvalidInputCategory{"InvalidInput", "invalid input parameter"};
inline constexpr IoCategory kWriteZeroCategory{"WriteZero", "write zero"};

// One failed request/response exchange.
struct ExchangeError {
    enum class Kind { TooLarge, SendFailed, ReplyLost, BadReply };
    Kind kind;
    std::string text;  // empty for TooLarge
};

// An owned socket descriptor; closed when dropped.
class SocketFd {
  public:
    SocketFd() = default;
    explicit SocketFd(int fd) : fd_(fd) {}
    SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SocketFd& operator=(SocketFd&& other) noexcept;
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    ~SocketFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

  private:
    int fd_ = -1;
};

struct Upstream {
    std::string socket_path;
    std::string client;
    std::chrono::milliseconds call_timeout{150'000};
    std::chrono::milliseconds write_timeout{10'000};
    std::chrono::milliseconds handshake_timeout{135'000};
    std::uint64_t next_id = 1;
    // Only ever a socket whose hello succeeded.
    SocketFd connection;

    // Runs one MCP tools/call on the app. `params` is the MCP request's params
    // (null when it had none), forwarded unchanged. `is_cancelled` is asked
    // before the call is sent (a resend included); a sent call runs to its end.
    CallOutcome call(const Json& params, const std::function<bool()>& is_cancelled);

    // Writes one request frame on `fd` and reads one response.
    static std::variant<agent_protocol::RawResponse, ExchangeError> exchange(
        int fd, const agent_protocol::Request& request);

  private:
    enum class Connect { Ready, Unreachable };
    // Steps of call(): a fresh, proven connection or the outcome that ends it.
    std::variant<Connect, CallOutcome> open_connection(const std::optional<std::string>& tool);
    bool probe_idle();
    std::uint64_t take_id() { return next_id++; }
};

// One diagnostic line "feldmirran-mcp: <text>" on standard error, in one write.
void write_diagnostic(std::string_view text);

}  // namespace fm::bridge

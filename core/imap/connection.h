// A live IMAP session: the connection settings, the transport, the command
// bookkeeping record (Session), and what connect and the commands learn about
// the server. `connect` builds one from the settings and credentials; the
// command runner (send, await, drain, run one, run a batch) drives it.
//
// A Connection belongs to one task at a time and to the strand its socket was
// created on: every operation is awaited from a coroutine on that strand, one
// after another (commands interleave on the wire only inside one batch). The
// first transport, protocol or budget failure is latched in `session` and
// every later use fails with a copy of it; NO and BAD leave it usable.
// Credentials pass through and are wiped from the command buffers that held
// them; the Connection keeps none.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imap/auth.h"
#include "imap/command.h"
#include "imap/error.h"
#include "imap/mailbox.h"
#include "imap/response.h"
#include "imap/session.h"
#include "imap/transport.h"

namespace fm::imap::session {

enum class Security : std::uint8_t { Tls = 0, StartTls = 1, Plain = 2 };

// Our settings for every account connection.
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kIoTimeout{60};
inline constexpr std::chrono::seconds kIdleTimeout{540};
inline constexpr std::uint64_t kResponseBudget = 1073741824;

struct ServerConfig {
    std::string host;
    std::vector<std::vector<std::uint8_t>> extra_roots;  // DER
    std::chrono::nanoseconds connect_timeout = kConnectTimeout;
    std::chrono::nanoseconds io_timeout = kIoTimeout;
    std::chrono::nanoseconds idle_timeout = kIdleTimeout;
    std::uint64_t frame_cap = transport::kDefaultFrameCap;
    std::uint64_t response_budget = kResponseBudget;
    std::uint16_t port = 993;
    Security security = Security::Tls;
};

using Credentials = auth::Credential;

struct ConnectOptions {
    std::vector<std::pair<std::string, std::string>> id_params;
    bool compress = false;
    bool enable = false;
};
// ("name" "veravode") ("version" "0.1.0"), compression and ENABLE on.
ConnectOptions client_id_params();

enum class ProtocolState : std::uint8_t {
    NotAuthenticated = 0,
    Authenticated = 1,
    Selected = 2,
    LoggedOut = 3
};

// The tagged answer of one command with the untagged data read for it.
struct Completion {
    std::string tag;
    wire::Status status = wire::Status::Ok;
    std::optional<wire::ResponseCode> code;
    std::string text;
    std::vector<wire::Untagged> untagged;
};

class Connection {
  public:
    Connection(transport::Stream stream, ServerConfig config);
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    const ServerConfig& config() const { return config_; }
    transport::Transport& transport() { return transport_; }
    const transport::Transport& transport() const { return transport_; }
    asio::any_io_executor executor() const { return transport_.executor(); }
    std::optional<std::chrono::nanoseconds> io_timeout() const { return config_.io_timeout; }

    // The command bookkeeping (tags, budget, fatal error, unsolicited
    // queue, capabilities, alerts, selected message count).
    Session session;
    // Extensions the server confirmed with ENABLED.
    CapabilitySet enabled;
    ProtocolState state = ProtocolState::NotAuthenticated;
    // The selected mailbox's name as sent; the count is in session.selected.
    std::optional<std::string> selected_name;
    Features features;
    // Untagged data read while a command was still sending its literals.
    std::vector<wire::Untagged> pending_untagged;

  private:
    ServerConfig config_;
    transport::Transport transport_;
};

bool has_qresync_enabled(const Connection& c);

// ---- connect ----

// The connection's socket, timers and completions use `executor`: a strand
// when the context behind it runs on several threads.

asio::awaitable<Result<Connection>> connect(asio::any_io_executor executor, ServerConfig config,
                                            Credentials credentials, ConnectOptions options);

// ---- command runner ----

asio::awaitable<Result<wire::Response>> read_response(Connection& c);
// Returns the tag written.
asio::awaitable<Result<std::string>> send_command(Connection& c, const command::Command& cmd);
asio::awaitable<Result<Completion>> await_completion(Connection& c, std::string tag);
asio::awaitable<Result<void>> drain_outstanding(Connection& c);
// NO and BAD become errors; their untagged data is dropped.
asio::awaitable<Result<Completion>> run_command(Connection& c, command::Command cmd);
// One completion per command, in command order, whatever its status.
asio::awaitable<Result<std::vector<Completion>>> run_pipelined(Connection& c,
                                                               std::vector<command::Command> cmds);

// ---- the transport as the session uses it ----

}  // namespace fm::imap::session

namespace fm::imap::transport {
asio::awaitable<Result<wire::Response>> next_response(session::Connection& c, Timeout timeout);
asio::awaitable<Result<void>> write_all(session::Connection& c, std::span<const char> bytes,
                                        Timeout timeout);
Result<void> enable_compression(session::Connection& c);
}  // namespace fm::imap::transport

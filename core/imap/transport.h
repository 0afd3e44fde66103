// The byte layer of one IMAP connection: a TCP stream or TLS over it, the
// optional COMPRESS=DEFLATE layer (RFC 4978) on top, the input buffer that
// whole responses are cut from by the literal-aware framer, and the write path.
// Also the TLS client configuration, the classification of TLS and socket
// failures, the loopback test for cleartext IMAP and the socket settings.
//
// Reading: one socket read at a time is in flight, started when the framer
// needs more bytes and never cancelled. A caller that stops waiting (its
// deadline passed, or its coroutine was cancelled while racing another event)
// leaves that read running; its bytes land in the scratch buffer and enter the
// input buffer on the next call, so an abandoned wait loses nothing. Waits are
// timers woken by the read's completion, not cancellations of the read.
//
// Threads: a Transport, its stream and every operation on it belong to one
// strand (the executor the stream was created with). Operations are awaited
// from coroutines running on that strand, one at a time. The state that an
// in-flight socket operation touches is shared with its completion handler,
// so dropping the Transport while a read is pending is safe: the socket is
// closed and the handler finds its own state.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "imap/error.h"
#include "imap/response.h"

namespace fm::imap::session {
struct Session;
}

namespace fm::imap::transport {

// One socket read lands here first.
inline constexpr std::size_t kScratchSize = 65536;
inline constexpr std::size_t kInitialBufferCapacity = 65536;
// Consumed bytes in front of the buffer are moved away only past this much,
// so a large literal is not copied again for every small response after it.
inline constexpr std::size_t kCompactThreshold = 0x40000;
// The largest response every connection of ours accepts, literals included.
inline constexpr std::uint64_t kDefaultFrameCap = 67108864;
// Inflating grows the buffer in these steps while less than a scratch's worth
// is free. One read of compressed bytes inflates to at most about 1032 times
// its size (the DEFLATE limit), so one read adds at most ~66 MiB.
inline constexpr std::size_t kInflateGrowth = 131072;
// Outgoing data is compressed at this level (RFC 4978 leaves it to us).
inline constexpr int kDeflateLevel = 6;
// TCP keepalive of every IMAP socket.
inline constexpr int kKeepaliveIdleSeconds = 60;
inline constexpr int kKeepaliveIntervalSeconds = 15;
inline constexpr int kKeepaliveProbes = 4;

using Clock = std::chrono::steady_clock;
using Timeout = std::optional<std::chrono::nanoseconds>;
// None: wait indefinitely.
using Deadline = std::optional<Clock::time_point>;

// Now plus the timeout; none without a timeout or when the sum overflows.
Deadline deadline_after(Timeout timeout);

using Tcp = asio::ip::tcp::socket;
using TlsStream = asio::ssl::stream<Tcp>;

// The connection under a session: plain TCP, or TLS over that TCP stream.
class Stream {
  public:
    explicit Stream(Tcp socket) : v_(std::move(socket)) {}
    explicit Stream(std::shared_ptr<TlsStream> tls) : v_(std::move(tls)) {}
    Stream(Stream&&) = default;
    Stream& operator=(Stream&&) = default;

    bool is_tls() const { return std::holds_alternative<std::shared_ptr<TlsStream>>(v_); }
    Tcp& tcp();
    // The TLS stream, or null for plain TCP.
    const std::shared_ptr<TlsStream>& tls() const;
    // Takes the plain socket out (for a STARTTLS upgrade); only when !is_tls().
    Tcp take_tcp();

  private:
    friend struct Io;
    std::variant<Tcp, std::shared_ptr<TlsStream>> v_;
};

struct Io;

// The transport record of one connection.
class Transport {
  public:
    Transport(Stream stream, std::uint64_t frame_cap);
    Transport(Transport&&) noexcept = default;
    Transport& operator=(Transport&&) noexcept = default;
    // Closes the socket; an in-flight read completes on its own state.
    ~Transport();

    // Reads one complete response. Once `s` holds a first fatal error, every
    // call returns a copy of it at once, buffered responses or not. Fatal
    // failures are latched in `s`; `s.last_response_size` is set.
    asio::awaitable<Result<wire::Response>> next_response(session::Session& s, Timeout timeout);
    // Sends the bytes (compressed when compression is on) under one deadline.
    // `sensitive` bytes are wiped from our copies once written.
    asio::awaitable<Result<void>> write_all(session::Session& s, std::span<const char> bytes,
                                            Timeout timeout, bool sensitive = false);
    // Switches both directions to raw deflate; the unconsumed input (which
    // arrived after the server's OK and is compressed already) is inflated.
    Result<void> start_compression();
    // Appends bytes to the input buffer, inflating them when compression is on.
    Result<void> inflate_into_buffer(std::span<const char> bytes);
    // close_notify for TLS, then the write side shut down; errors ignored.
    // Afterwards the stream is gone.
    asio::awaitable<void> shutdown();

    // STARTTLS upgrade of the same socket: refuses when bytes arrived after
    // the OK (buffered, or already waiting in the socket), when the stream is
    // TLS already or gone; then runs the handshake. Errors are latched.
    asio::awaitable<Result<void>> upgrade_to_tls(session::Session& s,
                                                 std::shared_ptr<asio::ssl::context> context,
                                                 std::string host, Timeout timeout);

    bool has_stream() const;
    bool is_tls() const;
    bool compressing() const;
    std::size_t unconsumed() const;
    std::uint64_t skipped_responses() const;
    const std::optional<std::string>& last_parse_error() const;
    std::uint64_t last_response_size() const;
    asio::any_io_executor executor() const;

  private:
    std::shared_ptr<Io> io_;
};

// The TLS client configuration: system trust plus `extra_roots` (DER), TLS 1.2
// and 1.3 only, peer verification on. Host names are checked per connection.
Result<std::shared_ptr<asio::ssl::context>> tls_client_config(
    std::span<const std::vector<std::uint8_t>> extra_roots);

// Runs the client handshake over a connected socket with `host` as server
// name (SNI, and the name or IP address the certificate must match).
asio::awaitable<Result<std::shared_ptr<TlsStream>>> tls_handshake(
    Tcp socket, std::shared_ptr<asio::ssl::context> context, std::string host, Timeout timeout);

// Certificate for verification failures, Tls for other TLS failures, Network
// for the rest.
Error classify_io_error(const std::error_code& error);
bool is_loopback_host(std::string_view host);
// Keepalive 60 s / 15 s / 4 probes; failures ignored.
void set_keepalive(Tcp& socket);

}  // namespace fm::imap::transport

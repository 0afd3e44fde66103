// The transport's own state, shared between a Transport and the completion
// handlers of its in-flight socket operations.
#pragma once

#include <zlib.h>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "imap/frame.h"
#include "imap/transport.h"

namespace fm::imap::transport {

// How long a logout waits for the server's answer to close_notify.
inline constexpr std::chrono::seconds kShutdownGrace{1};

class Inflater {
  public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

  private:
    z_stream z_;
    bool ok_ = false;
};

class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool ok() const { return ok_; }
    // Everything given so far comes out, ending on a byte boundary.
    Result<std::vector<char>> compress(std::span<const char> input);

  private:
    z_stream z_;
    bool ok_ = false;
};

enum class WaitEnd { Done, Deadline, Cancelled };

struct Io : std::enable_shared_from_this<Io> {
    Io(Stream s, std::uint64_t frame_cap);

    std::optional<Stream> stream;
    // Woken (cancelled) by every completion of a socket operation; waits set
    // it to their deadline.
    asio::steady_timer wake;
    // Received bytes; [consumed, length) not yet handed out. size() is the
    // capacity we manage by hand so inflating can write into spare room.
    std::vector<char> buffer;
    std::size_t length = 0;
    std::size_t consumed = 0;
    wire::frame::FrameScan scan;
    std::unique_ptr<char[]> scratch;
    std::unique_ptr<Inflater> inflater;
    std::unique_ptr<Deflater> deflater;
    std::uint64_t skipped = 0;
    std::optional<std::string> last_parse_error;
    std::uint64_t last_response_size = 0;

    // The one read in flight: its bytes stay in `scratch` until taken up.
    bool reading = false;
    bool read_done = false;
    std::error_code read_ec;
    std::size_t read_n = 0;

    bool writing = false;
    bool write_done = false;
    std::error_code write_ec;
    std::vector<char> out;

    void start_read();
    void start_write();
    void append(std::span<const char> bytes);
    void compact();
    Result<void> inflate_into_buffer(std::span<const char> bytes);
    void close_socket();
    asio::awaitable<WaitEnd> wait(const bool& done, Deadline deadline);
};

// A one-shot socket operation raced against a deadline: its completion
// handler sets `done` and `ec` and cancels `wake`.
struct PendingOp {
    explicit PendingOp(const asio::any_io_executor& ex) : wake(ex) {}
    asio::steady_timer wake;
    bool done = false;
    std::error_code ec;
};

// Waits for the operation or the deadline; a cancelled caller counts as the
// deadline. The caller closes whatever the operation runs on when it loses.
asio::awaitable<WaitEnd> wait_op(PendingOp& op, Deadline deadline);

}  // namespace fm::imap::transport

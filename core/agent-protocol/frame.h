// Frames of the agent socket: a 4-byte big-endian body length, then that many
// bytes of one JSON text. Frames follow each other with nothing between them.
//
// One codec (FrameDecoder, encode_frame) serves two transports: Asio streams
// for the app's agent server (read_frame/write_frame, C++20 coroutines) and
// blocking file descriptors for the agent bridge (read_frame_fd /
// write_frame_fd). A stream belongs to one caller at a time; the decoder is a
// plain value owned by one reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "agent-protocol/message.h"

namespace fm::agent_protocol {

// Bounds the body alone (not the 4 header bytes), in both directions; the
// limit itself is allowed. Checked from the header before a byte of the body
// is read or allocated.
inline constexpr std::uint32_t kMaxFrameLen = 4194304;
inline constexpr std::size_t kFrameHeaderLen = 4;

// Errors of our own that the operating system has no number for.
enum class FrameIoErrc { WriteZero = 1 };  // a write accepted no byte: "write zero"
const std::error_category& frame_io_category();
std::error_code make_error_code(FrameIoErrc e);

}  // namespace fm::agent_protocol

template <>
struct std::is_error_code_enum<fm::agent_protocol::FrameIoErrc> : std::true_type {};

namespace fm::agent_protocol {

class FrameError {
  public:
    enum class Kind { TooLarge, Truncated, InvalidBody, Io };

    static FrameError too_large(std::uint64_t length) { return {Kind::TooLarge, length, {}, {}}; }
    static FrameError truncated() { return {Kind::Truncated, 0, {}, {}}; }
    static FrameError invalid_body(std::string reader_error) {
        return {Kind::InvalidBody, 0, std::move(reader_error), {}};
    }
    static FrameError io(std::error_code error) { return {Kind::Io, 0, {}, error}; }

    Kind kind() const { return kind_; }
    // TooLarge: the refused body length.
    std::uint64_t length() const { return length_; }
    // InvalidBody: the JSON reader's description.
    const std::string& body_error() const { return body_error_; }
    // Io: the operating system's (or FrameIoErrc) error.
    std::error_code io_error() const { return io_error_; }

    // "frame of {} bytes exceeds the {} byte limit", "connection ended inside
    // a frame", "invalid frame body: {}", "i/o error: {}".
    std::string display() const;

    friend bool operator==(const FrameError&, const FrameError&) = default;

  private:
    FrameError(Kind kind, std::uint64_t length, std::string body_error, std::error_code io)
        : kind_(kind), length_(length), body_error_(std::move(body_error)), io_error_(io) {}

    Kind kind_;
    std::uint64_t length_;
    std::string body_error_;
    std::error_code io_error_;
};

template <class T>
using FrameResult = std::expected<T, FrameError>;

// Incremental reader of one frame at a time. The transport asks next_buffer()
// for where to put bytes, reads at most that many (never more than the frame
// still lacks, so no byte of the next frame is consumed), and commits them.
class FrameDecoder {
  public:
    // Room for the bytes the current frame still lacks; empty only while a
    // finished body waits to be taken.
    std::span<char> next_buffer();
    // `n` bytes were placed at the front of next_buffer(). Answers true once
    // the body is complete (at once for a zero-length body), false while more
    // is needed, or TooLarge as soon as the header announces too much.
    FrameResult<bool> commit(std::size_t n);
    // Some byte of the current frame has arrived: an end of stream now is a
    // truncation, not a clean end.
    bool in_frame() const { return header_have_ > 0; }
    // Hands over the finished body and starts the next frame.
    std::string take_body();

  private:
    std::array<char, kFrameHeaderLen> header_{};
    std::size_t header_have_ = 0;
    std::string body_;
    std::size_t body_have_ = 0;
    bool body_ready_ = false;
};

// Header and body in one buffer, or TooLarge (nothing to write) when the body
// exceeds kMaxFrameLen.
FrameResult<std::string> encode_frame(std::string_view body);

// Decodes a finished body as the record T; any failure is InvalidBody.
template <class T>
FrameResult<T> decode_frame_body(std::string_view body) {
    auto record = decode_record<T>(body);
    if (!record) return std::unexpected(FrameError::invalid_body(record.error().message()));
    return std::move(*record);
}

// ---- Asio streams (the app's agent server) ----

// Reads one frame and decodes it as T (Request on the server, RawResponse on
// a client). Answers nothing when the peer closed the stream cleanly between
// frames.
template <class T, class AsyncStream>
asio::awaitable<FrameResult<std::optional<T>>> read_frame(AsyncStream& stream) {
    FrameDecoder decoder;
    for (;;) {
        std::error_code ec;
        const auto room = decoder.next_buffer();
        const std::size_t n = co_await stream.async_read_some(
            asio::buffer(room.data(), room.size()), asio::redirect_error(asio::use_awaitable, ec));
        if (n > 0) {
            auto done = decoder.commit(n);
            if (!done) co_return std::unexpected(std::move(done.error()));
            if (*done) break;
        }
        if (ec == asio::error::eof) {
            if (!decoder.in_frame()) co_return std::optional<T>();
            co_return std::unexpected(FrameError::truncated());
        }
        if (ec) co_return std::unexpected(FrameError::io(ec));
    }
    const std::string body = decoder.take_body();
    auto record = decode_frame_body<T>(body);
    if (!record) co_return std::unexpected(std::move(record.error()));
    co_return std::optional<T>(std::move(*record));
}

// Writes one already encoded frame (header and body) in as few writes as the
// stream allows.
template <class AsyncStream>
asio::awaitable<FrameResult<void>> write_encoded_frame(AsyncStream& stream, std::string frame) {
    std::error_code ec;
    const std::size_t written = co_await asio::async_write(
        stream, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return std::unexpected(FrameError::truncated());
    if (ec) co_return std::unexpected(FrameError::io(ec));
    if (written < frame.size()) {
        co_return std::unexpected(FrameError::io(make_error_code(FrameIoErrc::WriteZero)));
    }
    co_return FrameResult<void>();
}

// Serialises `record` (RawResponse on the server, Request on a client) and
// writes it as one frame. A body over kMaxFrameLen fails with TooLarge before
// anything reaches the stream, so the caller may still answer with a smaller
// one.
template <class AsyncStream, class Record>
requires std::is_same_v<Record, RawResponse> || std::is_same_v<Record, Request>
    asio::awaitable<FrameResult<void>> write_frame(AsyncStream& stream, const Record& record) {
    auto frame = encode_frame(record.to_body());
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    co_return co_await write_encoded_frame(stream, std::move(*frame));
}

// ---- Blocking file descriptors (the agent bridge) ----
//
// Interrupted reads and writes are repeated; a send or receive time limit of
// the socket shows as Io with EAGAIN. Writes to a socket never raise SIGPIPE
// (a closed peer is Io with EPIPE).

// The body of one frame, or nothing at a clean end between frames.
FrameResult<std::optional<std::string>> read_frame_body_fd(int fd);

template <class T>
FrameResult<std::optional<T>> read_frame_fd(int fd) {
    auto body = read_frame_body_fd(fd);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!*body) return std::optional<T>();
    auto record = decode_frame_body<T>(**body);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<T>(std::move(*record));
}

FrameResult<void> write_encoded_frame_fd(int fd, std::string_view frame);
FrameResult<void> write_frame_fd(int fd, const Request& request);
FrameResult<void> write_frame_fd(int fd, const RawResponse& response);

}  // namespace fm::agent_protocol

#include "agent-protocol/frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fm::agent_protocol {
namespace {

class FrameIoCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "agent_frame"; }
    std::string message(int value) const override {
        switch (static_cast<FrameIoErrc>(value)) {
            case FrameIoErrc::WriteZero:
                return "write zero";
        }
        return "unknown frame error";
    }
};

std::error_code errno_code(int e) {
    return {e, std::system_category()};
}

}  // namespace

const std::error_category& frame_io_category() {
    static const FrameIoCategory category;
    return category;
}

std::error_code make_error_code(FrameIoErrc e) {
    return {static_cast<int>(e), frame_io_category()};
}

std::string FrameError::display() const {
    switch (kind_) {
        case Kind::TooLarge:
            return "frame of " + std::to_string(length_) + " bytes exceeds the " +
                   std::to_string(kMaxFrameLen) + " byte limit";
        case Kind::Truncated:
            return "connection ended inside a frame";
        case Kind::InvalidBody:
            return "invalid frame body: " + body_error_;
        case Kind::Io:
            return "i/o error: " + io_error_.message();
    }
    return {};
}

std::span<char> FrameDecoder::next_buffer() {
    if (header_have_ < kFrameHeaderLen) {
        return {header_.data() + header_have_, kFrameHeaderLen - header_have_};
    }
    if (body_ready_) return {};
    return {body_.data() + body_have_, body_.size() - body_have_};
}

FrameResult<bool> FrameDecoder::commit(std::size_t n) {
    if (header_have_ < kFrameHeaderLen) {
        header_have_ += std::min(n, kFrameHeaderLen - header_have_);
        if (header_have_ < kFrameHeaderLen) return false;
        const auto byte = [this](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(header_[i]));
        };
        const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (length > kMaxFrameLen) return std::unexpected(FrameError::too_large(length));
        // Allocated only now, after the length passed the limit.
        body_.assign(length, '\0');
        body_have_ = 0;
        body_ready_ = length == 0;
        return body_ready_;
    }
    if (body_ready_) return true;
    body_have_ += std::min(n, body_.size() - body_have_);
    body_ready_ = body_have_ == body_.size();
    return body_ready_;
}

std::string FrameDecoder::take_body() {
    std::string body = std::move(body_);
    body_.clear();
    header_have_ = 0;
    body_have_ = 0;
    body_ready_ = false;
    return body;
}

FrameResult<std::string> encode_frame(std::string_view body) {
    if (body.size() > kMaxFrameLen) return std::unexpected(FrameError::too_large(body.size()));
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(kFrameHeaderLen + body.size());
    frame.push_back(static_cast<char>(n >> 24 & 0xFF));
    frame.push_back(static_cast<char>(n >> 16 & 0xFF));
    frame.push_back(static_cast<char>(n >> 8 & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
    frame.append(body);
    return frame;
}

FrameResult<std::optional<std::string>> read_frame_body_fd(int fd) {
    FrameDecoder decoder;
    for (;;) {
        const auto room = decoder.next_buffer();
        const ssize_t n = ::read(fd, room.data(), room.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FrameError::io(errno_code(errno)));
        }
        if (n == 0) {
            if (!decoder.in_frame()) return std::optional<std::string>();
            return std::unexpected(FrameError::truncated());
        }
        auto done = decoder.commit(static_cast<std::size_t>(n));
        if (!done) return std::unexpected(std::move(done.error()));
        if (*done) return std::optional<std::string>(decoder.take_body());
    }
}

FrameResult<void> write_encoded_frame_fd(int fd, std::string_view frame) {
    bool socket = true;
    while (!frame.empty()) {
        // MSG_NOSIGNAL: a peer that went away is EPIPE, not a fatal signal.
        ssize_t n = socket ? ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL)
                           : ::write(fd, frame.data(), frame.size());
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FrameError::io(errno_code(errno)));
        }
        if (n == 0) return std::unexpected(FrameError::io(make_error_code(FrameIoErrc::WriteZero)));
        frame.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

FrameResult<void> write_frame_fd(int fd, const Request& request) {
    auto frame = encode_frame(request.to_body());
    if (!frame) return std::unexpected(std::move(frame.error()));
    return write_encoded_frame_fd(fd, *frame);
}

FrameResult<void> write_frame_fd(int fd, const RawResponse& response) {
    auto frame = encode_frame(response.to_body());
    if (!frame) return std::unexpected(std::move(frame.error()));
    return write_encoded_frame_fd(fd, *frame);
}

}  // namespace fm::agent_protocol

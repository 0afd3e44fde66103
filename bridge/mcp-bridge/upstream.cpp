#include "mcp-bridge/upstream.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent-protocol/frame.h"
#include "mcp-bridge/bridge_options.h"

namespace fm::bridge {
namespace ap = fm::agent_protocol;

namespace {

constexpr std::string_view kHandshakeIncomplete =
    "Feldmirran did not complete the connection handshake. Try again.";
constexpr std::string_view kInvalidHandshake = "Feldmirran sent an invalid handshake reply";
constexpr std::string_view kVersionsDiffer =
    "The Feldmirran app and feldmirran-mcp are different versions and cannot talk to each "
    "other. Update Feldmirran or the bridge so both match.";
constexpr std::string_view kRequestTooLarge =
    "The request is larger than the 4 MiB limit of the Feldmirran agent protocol";
constexpr std::string_view kConnectionLost =
    "The connection to Feldmirran was lost. Feldmirran may have quit or agent access was "
    "switched off; try again.";
constexpr std::string_view kOutcomeUnknown =
    "The connection to Feldmirran was lost while this call ran, so its outcome is unknown. The "
    "action may or may not have happened: check the current state (for example by listing or "
    "reading) before repeating it.";
constexpr std::string_view kDifferentRequest = "Feldmirran sent a reply for a different request";

Json code_data(std::string_view code) {
    return Json::object({{"code", std::string(code)}});
}

std::string hello_refusal(const ap::ErrorBody& error) {
    if (error.code == "disabled") {
        return "Agent access is switched off in Feldmirran. Switch it on under Settings > Agents.";
    }
    if (error.code == "denied") {
        return "Feldmirran access was denied for this client. Allow it in Feldmirran under "
               "Settings > Agents.";
    }
    if (error.code == "locked") return "Feldmirran is locked. Unlock the app, then try again.";
    return "Feldmirran refused the connection (" + error.code + "): " + error.message;
}

void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    // A failure leaves the socket without this limit; the other limits and the
    // app's own still end a stuck exchange, so it is not worth a failed call.
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

std::string_view category_name(const std::error_code& error) {
    if (error == ap::make_error_code(ap::FrameIoErrc::WriteZero)) return kWriteZeroCategory.name;
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return io_category(error.value()).name;
    }
    return io_category(0).name;
}

// The bridge reads a "result" that is present but null as a result of null,
// which the shared record reader folds into "no result".
bool has_null_result(const Json& value) {
    if (value.is_object()) {
        const auto it = value.find("result");
        return it != value.end() && it->is_null();
    }
    return value.is_array() && value.size() >= 2 && value[1].is_null();
}

std::optional<std::string> requested_tool(const Json& params) {
    if (!params.is_object()) return std::nullopt;
    const auto it = params.find("name");
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Whether the socket's owner is us (or root): the path may lie in a directory
// others can write, and no tool call may pass through another user's process.
bool peer_is_trusted(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

IoCategory io_category(int error_number) {
    switch (error_number) {
        case ENOENT:
            return {"NotFound", "entity not found"};
        case EACCES:
        case EPERM:
            return {"PermissionDenied", "permission denied"};
        case ECONNREFUSED:
            return {"ConnectionRefused", "connection refused"};
        case ECONNRESET:
            return {"ConnectionReset", "connection reset"};
        case ECONNABORTED:
            return {"ConnectionAborted", "connection aborted"};
        case ENOTCONN:
            return {"NotConnected", "not connected"};
        case EPIPE:
            return {"BrokenPipe", "broken pipe"};
        case EAGAIN:
            return {"WouldBlock", "operation would block"};
        case ETIMEDOUT:
            return {"TimedOut", "timed out"};
        case EINVAL:
            return kInvalidInputCategory;
        case ENAMETOOLONG:
            return {"InvalidFilename", "invalid filename"};
        case EMFILE:
            return {"TooManyOpenFiles", "too many open files"};
        case EIO:
            return {"InputOutputError", "input/output error"};
        default:
            return {"Uncategorized", "uncategorized error"};
    }
}

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SocketFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void write_diagnostic(std::string_view text) {
    std::string line = "feldmirran-mcp: ";
    line += text;
    line += '\n';
    // One write keeps the line whole; a failure to report is not reported.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::variant<ap::RawResponse, ExchangeError> Upstream::exchange(int fd,
                                                                const ap::Request& request) {
    using Kind = ExchangeError::Kind;
    auto frame = ap::encode_frame(request.to_body());
    if (!frame) return ExchangeError{Kind::TooLarge, {}};
    if (auto sent = ap::write_encoded_frame_fd(fd, *frame); !sent) {
        return ExchangeError{Kind::SendFailed, std::string(category_name(sent.error().io_error()))};
    }
    auto body = ap::read_frame_body_fd(fd);
    if (!body) {
        switch (body.error().kind()) {
            case ap::FrameError::Kind::TooLarge:
                return ExchangeError{Kind::BadReply, "frame too large"};
            case ap::FrameError::Kind::Truncated:
                return ExchangeError{Kind::ReplyLost, "truncated frame"};
            case ap::FrameError::Kind::InvalidBody:
                return ExchangeError{Kind::BadReply, "invalid frame"};
            case ap::FrameError::Kind::Io:
                return ExchangeError{Kind::ReplyLost,
                                     std::string(category_name(body.error().io_error()))};
        }
    }
    if (!*body) return ExchangeError{Kind::ReplyLost, "closed"};
    auto value = ap::read_json(**body, ap::RepeatedKeys::Refuse);
    if (!value) return ExchangeError{Kind::BadReply, "invalid frame"};
    auto response = ap::RawResponse::from_value(*value);
    if (!response) return ExchangeError{Kind::BadReply, "invalid frame"};
    if (!response->result && has_null_result(*value)) response->result = Json(nullptr);
    if (response->result.has_value() == response->error_body.has_value()) {
        return ExchangeError{Kind::BadReply, "invalid frame"};
    }
    return std::move(*response);
}

std::variant<Upstream::Connect, CallOutcome> Upstream::open_connection(
    const std::optional<std::string>& tool) {
    const auto unreachable = [](IoCategory category) {
        write_diagnostic("cannot connect to the app (" + std::string(category.description) + ")");
        return Connect::Unreachable;
    };
    if (socket_path.size() > kMaxSocketPathBytes || socket_path.find('\0') != std::string::npos) {
        return unreachable(kInvalidInputCategory);
    }
    SocketFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return unreachable(io_category(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size());
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return unreachable(io_category(errno));
    if (!peer_is_trusted(fd.get())) return unreachable(io_category(EACCES));

    set_timeout(fd.get(), SO_RCVTIMEO, handshake_timeout);
    set_timeout(fd.get(), SO_SNDTIMEO, write_timeout);
    ap::HelloParams hello;
    hello.client = client;
    hello.bridge_version = std::string(kBridgeVersion);
    hello.protocol = ap::kProtocolVersion;
    hello.requested_tool = tool;
    const ap::Request request{take_id(), "hello", hello.to_value()};
    auto answer = exchange(fd.get(), request);
    if (std::holds_alternative<ExchangeError>(answer)) {
        return CallFailure{std::string(kHandshakeIncomplete), std::nullopt};
    }
    auto& response = std::get<ap::RawResponse>(answer);
    if (response.id != request.id) return CallFailure{std::string(kInvalidHandshake), std::nullopt};
    if (response.error_body) {
        return CallFailure{hello_refusal(*response.error_body),
                           code_data(response.error_body->code)};
    }
    auto result = ap::HelloResult::from_value(*response.result);
    if (!result) return CallFailure{std::string(kInvalidHandshake), std::nullopt};
    if (result->protocol != ap::kProtocolVersion) {
        write_diagnostic("protocol mismatch (bridge " + std::to_string(ap::kProtocolVersion) +
                         ", app " + std::to_string(result->protocol) + ")");
        return CallFailure{std::string(kVersionsDiffer), code_data("protocol")};
    }
    set_timeout(fd.get(), SO_RCVTIMEO, call_timeout);
    connection = std::move(fd);
    return Connect::Ready;
}

bool Upstream::probe_idle() {
    // Without switching the descriptor's mode: only "nothing to read yet"
    // shows a live, idle connection; data, end of stream or an error mean the
    // app has dropped it or broken the one-answer-per-request rule.
    char byte;
    for (;;) {
        const ssize_t n = ::recv(connection.get(), &byte, 1, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

CallOutcome Upstream::call(const Json& params, const std::function<bool()>& is_cancelled) {
    using Kind = ExchangeError::Kind;
    const std::optional<std::string> tool = requested_tool(params);
    bool retried = false;
    for (;;) {
        bool reused = false;
        if (connection.valid()) {
            if (probe_idle()) {
                reused = true;
            } else {
                connection.reset();
            }
        }
        if (!reused) {
            auto opened = open_connection(tool);
            if (auto* outcome = std::get_if<CallOutcome>(&opened)) return std::move(*outcome);
            if (std::get<Connect>(opened) == Connect::Unreachable) return CallUnreachable{};
        }
        if (is_cancelled()) return CallCancelled{};

        const ap::Request request{take_id(), "tools/call", params};
        auto answer = exchange(connection.get(), request);
        if (auto* error = std::get_if<ExchangeError>(&answer)) {
            switch (error->kind) {
                case Kind::TooLarge:
                    return CallFailure{std::string(kRequestTooLarge), std::nullopt};
                case Kind::SendFailed:
                    connection.reset();
                    // An idle connection the app closed since the probe looked
                    // alive; nothing of the call reached the app, so one resend
                    // on a new connection is safe.
                    if (reused && !retried) {
                        retried = true;
                        continue;
                    }
                    write_diagnostic("connection to the app lost (" + error->text + ")");
                    return CallFailure{std::string(kConnectionLost), code_data("disabled")};
                case Kind::ReplyLost:
                    connection.reset();
                    write_diagnostic("reply from the app lost (" + error->text + ")");
                    return CallReply{ap::ToolResult::error("internal", kOutcomeUnknown).to_value()};
                case Kind::BadReply:
                    connection.reset();
                    return CallFailure{"Feldmirran sent an invalid reply (" + error->text + ")",
                                       std::nullopt};
            }
        }
        auto& response = std::get<ap::RawResponse>(answer);
        if (response.id != request.id) {
            connection.reset();
            return CallFailure{std::string(kDifferentRequest), std::nullopt};
        }
        if (response.error_body) {
            return CallReply{
                ap::ToolResult::error(response.error_body->code, response.error_body->message)
                    .to_value()};
        }
        return CallReply{std::move(*response.result)};
    }
}

}  // namespace fm::bridge

// The IMAP client's one error value. Every operation of the client (connect,
// TLS, login, commands, reading, compression, command checks) fails with an
// imap::Error; the session boundary turns it into the core's CoreError once
// (session::to_core_error).
//
// "Static" texts (command names, capability names, I/O phases) are views of
// texts that live as long as the program; the other texts are owned.
// Values only: any thread may copy and read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/error.h"
#include "imap/response.h"

namespace fm::imap {

class Error {
  public:
    // Numbered in this order; the second names are the session layer's
    // spelling of the same kinds.
    enum class Kind : std::uint8_t {
        Network,
        Timeout,
        Certificate,
        Tls,
        Closed,
        Auth,
        No,
        Bad,
        Unsupported,
        Protocol,
        InvalidArgument,
        Nul,
        ResponseTooLarge,
        CertificateInvalid = Certificate,
        ConnectionClosed = Closed,
        AuthenticationFailed = Auth,
        ArgumentHoldsNul = Nul,
    };

    static Error network(std::string text) { return Error(Kind::Network, std::move(text)); }
    static Error timeout(std::string_view phase) { return Error(Kind::Timeout, {}, phase); }
    static Error certificate(std::string text) { return Error(Kind::Certificate, std::move(text)); }
    static Error tls(std::string text) { return Error(Kind::Tls, std::move(text)); }
    static Error closed(std::optional<std::string> bye_text = std::nullopt) {
        Error e(Kind::Closed, bye_text.value_or(std::string()));
        e.has_bye_ = bye_text.has_value();
        return e;
    }
    static Error auth(std::optional<wire::ResponseCode> code, std::string text) {
        Error e(Kind::Auth, std::move(text));
        e.code_ = std::move(code);
        return e;
    }
    static Error no(std::string_view command, std::optional<wire::ResponseCode> code,
                    std::string text) {
        Error e(Kind::No, std::move(text), command);
        e.code_ = std::move(code);
        return e;
    }
    static Error bad(std::string_view command, std::optional<wire::ResponseCode> code,
                     std::string text) {
        Error e(Kind::Bad, std::move(text), command);
        e.code_ = std::move(code);
        return e;
    }
    static Error unsupported(std::string_view capability) {
        return Error(Kind::Unsupported, {}, capability);
    }
    static Error protocol(std::string text) { return Error(Kind::Protocol, std::move(text)); }
    static Error invalid_argument(std::string text) {
        return Error(Kind::InvalidArgument, std::move(text));
    }
    static Error nul(std::string_view command) { return Error(Kind::Nul, {}, command); }
    static Error response_too_large(std::uint64_t limit, std::string_view command) {
        Error e(Kind::ResponseTooLarge, {}, command);
        e.limit_ = limit;
        return e;
    }

    Kind kind() const { return kind_; }
    // The owned text (Network, Certificate, Tls, Auth, No, Bad, Protocol,
    // InvalidArgument; the BYE text of Closed).
    const std::string& text() const { return text_; }
    // The static text: the phase of Timeout, the command of No, Bad, Nul and
    // ResponseTooLarge, the capability of Unsupported.
    std::string_view name() const { return name_; }
    std::optional<std::string_view> bye_text() const {
        return has_bye_ ? std::optional<std::string_view>(text_) : std::nullopt;
    }
    const std::optional<wire::ResponseCode>& code() const { return code_; }
    std::uint64_t limit() const { return limit_; }

    // The one-line display text ("SELECT failed: NO Mailbox doesn't exist").
    std::string display() const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    Error(Kind kind, std::string text, std::string_view name = {})
        : kind_(kind), text_(std::move(text)), name_(name) {}

    Kind kind_;
    std::string text_;
    std::string_view name_;
    bool has_bye_ = false;
    std::optional<wire::ResponseCode> code_;
    std::uint64_t limit_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

namespace session {
using Error = imap::Error;

// The core error code of an error (1, 2, 3, 101, 200, 201 or 202).
std::uint32_t error_code(const Error& error);
// Code, display text as message, and the named parameters of the kind.
CoreError to_core_error(Error error);

// A session result with its error converted by to_core_error; a success
// passes through unchanged.
template <typename T>
Expected<T> map_core_error(Result<T> result) {
    if (!result) return std::unexpected(to_core_error(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}
}  // namespace session

namespace transport {
// "ConnectionReset: Connection reset by peer (os error 104)".
std::string io_error_text(const std::error_code& error);
}  // namespace transport

}  // namespace fm::imap

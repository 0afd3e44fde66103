#include "imap/error.h"

#include <cerrno>
#include <string>

namespace fm::imap {

std::string Error::display() const {
    std::string out;
    switch (kind_) {
        case Kind::Network:
            return "network error: " + text_;
        case Kind::Timeout:
            return "timeout during " + std::string(name_);
        case Kind::Certificate:
            return "certificate invalid: " + text_;
        case Kind::Tls:
            return "TLS error: " + text_;
        case Kind::Closed:
            return has_bye_ ? "connection closed: BYE " + text_ : "connection closed";
        case Kind::Auth:
            return "authentication failed: " + text_;
        case Kind::No:
            return std::string(name_) + " failed: NO " + text_;
        case Kind::Bad:
            return std::string(name_) + " rejected: BAD " + text_;
        case Kind::Unsupported:
            return "server lacks " + std::string(name_);
        case Kind::Protocol:
            return "protocol error: " + text_;
        case Kind::InvalidArgument:
            return "invalid argument: " + text_;
        case Kind::Nul:
            return std::string(name_) + ": argument holds NUL";
        case Kind::ResponseTooLarge:
            return std::string(name_) + ": untagged responses exceed " + std::to_string(limit_) +
                   " bytes";
    }
    return out;
}

namespace session {

std::uint32_t error_code(const Error& error) {
    using K = Error::Kind;
    const auto& code = error.code();
    switch (error.kind()) {
        case K::Network:
        case K::Timeout:
        case K::Closed:
            return 200;
        case K::Certificate:
            return 201;
        case K::Tls:
        case K::Unsupported:
            return 202;
        case K::Auth:
            return code && code->is_other("UNAVAILABLE") ? 200 : 101;
        case K::No:
            if (!code) return 1;
            if (code->kind == wire::ResponseCode::Kind::TryCreate) return 3;
            if (code->is_other("AUTHENTICATIONFAILED") || code->is_other("AUTHORIZATIONFAILED"))
                return 101;
            if (code->is_other("NONEXISTENT")) return 3;
            if (code->is_other("UNAVAILABLE")) return 200;
            return 1;
        case K::Bad:
        case K::Protocol:
        case K::ResponseTooLarge:
            return 1;
        case K::InvalidArgument:
        case K::Nul:
            return 2;
    }
    return 1;
}

CoreError to_core_error(Error error) {
    CoreError out(static_cast<ErrorCode>(error_code(error)), error.display());
    switch (error.kind()) {
        case Error::Kind::Unsupported:
            out.with_param("capability", std::string(error.name()));
            break;
        case Error::Kind::Nul:
            out.with_param("reason", std::string("nul"));
            out.with_param("command", std::string(error.name()));
            break;
        case Error::Kind::ResponseTooLarge:
            out.with_param("reason", std::string("response_too_large"));
            out.with_param("command", std::string(error.name()));
            out.with_param("limit", error.limit());
            break;
        case Error::Kind::No:
            if (error.code() && error.code()->kind == wire::ResponseCode::Kind::Alert)
                out.with_param("alert", error.text());
            break;
        default:
            break;
    }
    return out;
}

}  // namespace session

namespace transport {
namespace {

// The kind names follow the platform table from errno values to I/O kinds.
std::string_view errno_kind(int e) {
    switch (e) {
        case E2BIG:
            return "ArgumentListTooLong";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case EBUSY:
            return "ResourceBusy";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ECONNREFUSED:
            return "ConnectionRefused";
        case ECONNRESET:
            return "ConnectionReset";
        case EDEADLK:
            return "Deadlock";
        case EDQUOT:
            return "QuotaExceeded";
        case EEXIST:
            return "AlreadyExists";
        case EFBIG:
            return "FileTooLarge";
        case EHOSTUNREACH:
            return "HostUnreachable";
        case EINTR:
            return "Interrupted";
        case EINVAL:
            return "InvalidInput";
        case EISDIR:
            return "IsADirectory";
        case ELOOP:
            return "FilesystemLoop";
        case ENOENT:
            return "NotFound";
        case ENOMEM:
            return "OutOfMemory";
        case ENOSPC:
            return "StorageFull";
        case ENOSYS:
            return "Unsupported";
        case EMLINK:
            return "TooManyLinks";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case ENETDOWN:
            return "NetworkDown";
        case ENETUNREACH:
            return "NetworkUnreachable";
        case ENOTCONN:
            return "NotConnected";
        case ENOTDIR:
            return "NotADirectory";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case EPIPE:
            return "BrokenPipe";
        case EROFS:
            return "ReadOnlyFilesystem";
        case ESPIPE:
            return "NotSeekable";
        case ESTALE:
            return "StaleNetworkFileHandle";
        case ETIMEDOUT:
            return "TimedOut";
        case ETXTBSY:
            return "ExecutableFileBusy";
        case EXDEV:
            return "CrossesDevices";
        case EINPROGRESS:
            return "InProgress";
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case EAGAIN:
            return "WouldBlock";
        case EMFILE:
        case ENFILE:
            return "TooManyOpenFiles";
        case EIO:
            return "InputOutputError";
        default:
            return "Uncategorized";
    }
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
    const auto& cat = error.category();
    if (cat == std::system_category() || cat == std::generic_category()) {
        return std::string(errno_kind(error.value())) + ": " + error.message() + " (os error " +
               std::to_string(error.value()) + ")";
    }
    return "Other: " + error.message();
}

}  // namespace transport
}  // namespace fm::imap

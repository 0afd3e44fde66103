#include "sync/run_error.h"

namespace fm::sync {

std::uint32_t run_error_code(const RunError& error) {
    if (auto* core = std::get_if<CoreError>(&error)) return core->number();
    return imap::session::error_code(std::get<imap::Error>(error));
}

CoreError to_core_error(const RunError& error) {
    if (auto* core = std::get_if<CoreError>(&error)) return *core;
    return imap::session::to_core_error(std::get<imap::Error>(error));
}

bool is_connection_error(const imap::Error& error) {
    using K = imap::Error::Kind;
    switch (error.kind()) {
        case K::Network:
        case K::Timeout:
        case K::Closed:
        case K::Protocol:
        case K::ResponseTooLarge:
            return true;
        default:
            return false;
    }
}

bool is_connection_error(const RunError& error) {
    auto* imap_error = std::get_if<imap::Error>(&error);
    return imap_error != nullptr && is_connection_error(*imap_error);
}

}  // namespace fm::sync

// The two texts a failure's log line needs: a short public identifier, safe
// to log in the clear, and the full description, logged as private. Log lines
// that report a failed operation end in "%{public}s %{private}s" and pass
// the two parts in that order.
//
// Pure functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <system_error>

#include "ffi/ffi_error.h"

typedef struct _GError GError;

namespace fm::ui {

struct ErrorLogParts {
    std::string publicPart;
    std::string privatePart;
    friend bool operator==(const ErrorLogParts&, const ErrorLogParts&) = default;
};

// An error of a platform library (Qt, GLib, the C library) by its domain,
// code and description.
struct PlatformError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
};

// "core." and the code's snake_case name; the private part has the code,
// key, typed parameters and detail.
ErrorLogParts errorLogParts(const ffi::FfiError& error);
// Domain, "#", the code in decimal with its sign; the private part has
// domain, code and description.
ErrorLogParts errorLogParts(const PlatformError& error);
ErrorLogParts errorLogParts(const std::error_code& error);
// A null GError reads as an unknown GLib failure.
ErrorLogParts errorLogParts(const GError* error);

}  // namespace fm::ui

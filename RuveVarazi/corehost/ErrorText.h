// The one place where a failure becomes the text the user sees. A core error
// carries its own localisation key and named parameters; its text is the
// key's sentence with each "{name}" filled by the parameter formatted for the
// locale, or the key's ".plain" form when a brace is left, or the generic
// "error.internal" when the key has no text. The composer's draft-changed
// error and every other failure have fixed texts.
//
// Pure functions of their inputs, the string tables and the locale; any
// thread.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "ffi/ffi_error.h"
#include "platform/ErrorLogText.h"

namespace fm::ui {

// Raised by the composer when the draft changed elsewhere since it was
// opened.
struct DraftChangedError {
    friend bool operator==(const DraftChangedError&, const DraftChangedError&) = default;
};

// Any failure the interface layer reports: a core error, the composer's
// draft-changed error, or anything else (file system, keychain,
// cancellation), described as a platform error.
using AppError = std::variant<ffi::FfiError, DraftChangedError, PlatformError>;

// Looks up a key in the string tables; answers the key itself when there is
// no text for it. The default is `localized`.
using TextLookup = std::function<QString(const char* key)>;

QString userMessage(const AppError& error);
QString userMessage(const ffi::FfiError& error);
QString userMessage(const ffi::FfiError& error, const TextLookup& lookup);

// The value of the first parameter with exactly this name.
std::optional<ffi::ErrorParamValue> argument(const ffi::FfiError& error, std::string_view name);

// The error the core reports as a bare code: the code's key, no parameters,
// an empty detail.
ffi::FfiError errorForCode(ErrorCode code);

// A parameter value as the user sees it: texts unchanged, integers grouped,
// times as the abbreviated date and short time in the local zone, byte counts
// in the file style (counts above the signed maximum shown as that maximum).
QString formattedArgument(const ffi::ErrorParamValue& value);

}  // namespace fm::ui

// The one error type of the core API. Inside the core every failure is a
// CoreError (base/error.h); at the API boundary it becomes an FfiError that
// also carries the localisation key of its code, so the interface layer can
// show a translated text with the parameters filled in while the developer
// message travels along for logs.
//
// Values only; any thread may build, copy and read them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace fm::ffi {

// One parameter value of an error, by kind: shown unchanged, as a formatted
// integer, as a date and time, or as a file size.
struct ErrorParamValue {
    struct Text {
        std::string value;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Int {
        std::int64_t value = 0;
        friend bool operator==(const Int&, const Int&) = default;
    };
    struct Time {
        std::int64_t seconds = 0;  // since 1970
        friend bool operator==(const Time&, const Time&) = default;
    };
    struct Count {
        std::uint64_t count = 0;  // bytes
        friend bool operator==(const Count&, const Count&) = default;
    };

    std::variant<Text, Int, Time, Count> value;
    friend bool operator==(const ErrorParamValue&, const ErrorParamValue&) = default;
};

struct ErrorParam {
    std::string name;
    ErrorParamValue value;
    friend bool operator==(const ErrorParam&, const ErrorParam&) = default;
};

// The API's error. `key` is always localization_key(code); `detail` is the
// developer message.
struct FfiError {
    ErrorCode code = ErrorCode::Internal;
    std::string key;
    std::vector<ErrorParam> params;
    std::string detail;

    friend bool operator==(const FfiError&, const FfiError&) = default;
};

template <typename T>
using Result = std::expected<T, FfiError>;

// Answers an asynchronous API call; called exactly once, on a core thread.
template <typename T>
using Completion = std::move_only_function<void(Result<T>)>;

// The conversion at the API boundary: key from the code, parameters in their
// order with their kinds, the message as detail.
FfiError to_ffi_error(const CoreError& error);
FfiError to_ffi_error(CoreError&& error);
// The way back, for an FfiError that a host callback answered and that a
// waiting core operation passes on as its own error.
CoreError to_core_error(const FfiError& error);
// A host's error as the core's own modules see it: the code (a code that is
// none of ours reads as internal) and the detail text as message; the key
// and the parameters are dropped. Answered to the host again, its key comes
// from the code.
CoreError from_ffi_error(const FfiError& error);

// The key of a code: "error." followed by its snake_case name.
std::string error_key(ErrorCode code);

// Position of a code in the exported enumeration, from 0 (Internal) to 61
// (TemplateImportInvalid), and back. A position past the table answers the
// invalid-enumeration failure below for "ErrorCode".
std::size_t error_code_position(ErrorCode code);
Expected<ErrorCode> error_code_from_position(std::size_t position);

// Failures of turning an outside value into an argument, worded as the
// interface layer expects them:
//   "Invalid {type} enum value: {n}" for an enumeration case number outside
//   1..count; wrapped as "Failed to convert arg '{name}':\n{text}".
std::string invalid_enum_value(std::string_view type_name, std::int64_t case_number);
FfiError argument_error(std::string_view argument, std::string_view failure);

// An enumeration from its case number as it crosses the API (1..count in
// declaration order).
template <typename E>
Expected<E> enum_from_case(std::string_view type_name, std::int64_t case_number,
                           std::size_t count) {
    if (case_number < 1 || static_cast<std::uint64_t>(case_number) > count) {
        return fail(CoreError::invalid_argument(invalid_enum_value(type_name, case_number)));
    }
    return static_cast<E>(case_number - 1);
}

}  // namespace fm::ffi

#include "ffi/ffi_error.h"

#include <type_traits>

namespace fm::ffi {
namespace {

ErrorParamValue to_ffi_value(const fm::ErrorParamValue& value) {
    return std::visit(
        [](const auto& v) -> ErrorParamValue {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return {ErrorParamValue::Text{v}};
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return {ErrorParamValue::Int{v}};
            } else if constexpr (std::is_same_v<V, TimePoint>) {
                return {ErrorParamValue::Time{v.seconds}};
            } else {
                return {ErrorParamValue::Count{v}};
            }
        },
        value);
}

fm::ErrorParamValue to_core_value(const ErrorParamValue& value) {
    return std::visit(
        [](const auto& v) -> fm::ErrorParamValue {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ErrorParamValue::Text>) {
                return v.value;
            } else if constexpr (std::is_same_v<V, ErrorParamValue::Int>) {
                return v.value;
            } else if constexpr (std::is_same_v<V, ErrorParamValue::Time>) {
                return TimePoint{v.seconds};
            } else {
                return v.count;
            }
        },
        value.value);
}

}  // namespace

FfiError to_ffi_error(const CoreError& error) {
    FfiError out;
    out.code = error.code();
    out.key = std::string(localization_key(error.code()));
    out.params.reserve(error.params().size());
    for (const auto& p : error.params()) out.params.push_back({p.name, to_ffi_value(p.value)});
    out.detail = error.message();
    return out;
}

FfiError to_ffi_error(CoreError&& error) {
    return to_ffi_error(static_cast<const CoreError&>(error));
}

CoreError to_core_error(const FfiError& error) {
    // A code that is none of ours (a broken host value) reads as internal.
    const ErrorCode code = error_code_from_number(static_cast<std::uint32_t>(error.code)) != 0
                               ? error.code
                               : ErrorCode::Internal;
    CoreError out(code, error.detail);
    for (const auto& p : error.params) out.with_param(p.name, to_core_value(p.value));
    return out;
}

CoreError from_ffi_error(const FfiError& error) {
    const ErrorCode code = error_code_from_number(static_cast<std::uint32_t>(error.code)) != 0
                               ? error.code
                               : ErrorCode::Internal;
    return CoreError(code, error.detail);
}

std::string error_key(ErrorCode code) {
    return std::string(localization_key(code));
}

std::size_t error_code_position(ErrorCode code) {
    return ordinal(code);
}

Expected<ErrorCode> error_code_from_position(std::size_t position) {
    if (auto code = error_code_at(position)) return *code;
    const auto case_number = position >= static_cast<std::size_t>(INT64_MAX)
                                 ? INT64_MAX
                                 : static_cast<std::int64_t>(position) + 1;
    return fail(CoreError::invalid_argument(invalid_enum_value("ErrorCode", case_number)));
}

std::string invalid_enum_value(std::string_view type_name, std::int64_t case_number) {
    return "Invalid " + std::string(type_name) + " enum value: " + std::to_string(case_number);
}

FfiError argument_error(std::string_view argument, std::string_view failure) {
    return to_ffi_error(CoreError::invalid_argument(
        "Failed to convert arg '" + std::string(argument) + "':\n" + std::string(failure)));
}

}  // namespace fm::ffi

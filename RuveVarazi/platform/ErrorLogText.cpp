#include "platform/ErrorLogText.h"

#include <glib.h>

#include <type_traits>

namespace fm::ui {

namespace {

std::string codeName(ErrorCode code) {
    const std::string key = ffi::error_key(code);
    constexpr std::string_view prefix = "error.";
    if (key.starts_with(prefix)) return key.substr(prefix.size());
    // A number that is none of the core's codes (a damaged value) still gets
    // a distinct, public name.
    return "code_" + std::to_string(static_cast<std::uint32_t>(code));
}

std::string describe(const ffi::ErrorParamValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ffi::ErrorParamValue::Text>) {
                return "text \"" + v.value + "\"";
            } else if constexpr (std::is_same_v<V, ffi::ErrorParamValue::Int>) {
                return "int " + std::to_string(v.value);
            } else if constexpr (std::is_same_v<V, ffi::ErrorParamValue::Time>) {
                return "time " + std::to_string(v.seconds);
            } else {
                return "bytes " + std::to_string(v.count);
            }
        },
        value.value);
}

}  // namespace

ErrorLogParts errorLogParts(const ffi::FfiError& error) {
    ErrorLogParts parts;
    const std::string name = codeName(error.code);
    parts.publicPart = "core." + name;
    std::string& d = parts.privatePart;
    d = "FfiError(code: " + name + " (" + std::to_string(static_cast<std::uint32_t>(error.code)) + "), key: " +
        error.key + ", params: [";
    for (std::size_t i = 0; i < error.params.size(); ++i) {
        if (i) d += ", ";
        d += error.params[i].name + ": " + describe(error.params[i].value);
    }
    d += "], detail: \"" + error.detail + "\")";
    return parts;
}

ErrorLogParts errorLogParts(const PlatformError& error) {
    ErrorLogParts parts;
    parts.publicPart = error.domain + "#" + std::to_string(error.code);
    parts.privatePart = "Error(domain: " + error.domain + ", code: " + std::to_string(error.code) +
                        ", description: \"" + error.description + "\")";
    return parts;
}

ErrorLogParts errorLogParts(const std::error_code& error) {
    return errorLogParts(PlatformError{error.category().name(), error.value(), error.message()});
}

ErrorLogParts errorLogParts(const GError* error) {
    if (!error) return errorLogParts(PlatformError{"g-error", 0, "unknown GLib failure"});
    const char* domain = g_quark_to_string(error->domain);
    return errorLogParts(
        PlatformError{domain ? domain : "g-error", error->code, error->message ? error->message : ""});
}

}  // namespace fm::ui

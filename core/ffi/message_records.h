// Records of messages as they cross the API that other records share.
// Plain values.
#pragma once

#include <cstdint>

namespace fm::ffi {

// The rendering mode of an HTML document, in the HTML standard's sense.
enum class FfiDocumentMode : std::uint8_t { Quirks, LimitedQuirks, NoQuirks };
inline constexpr std::size_t kFfiDocumentModeCount = 3;

}  // namespace fm::ffi

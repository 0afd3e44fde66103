// The decoder index tables generated from the WHATWG Encoding Standard's
// data by tools/gen-encoding-indexes/generate.js (indexes_generated.cpp).
// A value of 0 means the pointer has no code point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fm::encoding::detail {

inline constexpr std::size_t kSingleByteCount = 28;

// One row of 128 code points (for bytes 0x80..0xFF) per single-byte encoding,
// in the order of the Encoding enumerators.
extern const std::uint16_t kSingleByteIndexes[kSingleByteCount][128];
extern const std::string_view kSingleByteNames[kSingleByteCount];

extern const std::uint32_t kBig5Index[];
extern const std::size_t kBig5IndexSize;
extern const std::uint16_t kEucKrIndex[];
extern const std::size_t kEucKrIndexSize;
extern const std::uint16_t kGb18030Index[];
extern const std::size_t kGb18030IndexSize;
extern const std::uint16_t kJis0208Index[];
extern const std::size_t kJis0208IndexSize;
extern const std::uint16_t kJis0212Index[];
extern const std::size_t kJis0212IndexSize;

struct RangeEntry {
    std::uint32_t pointer;
    std::uint32_t code_point;
};
extern const RangeEntry kGb18030Ranges[];
extern const std::size_t kGb18030RangesSize;

}  // namespace fm::encoding::detail

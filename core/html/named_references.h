// The HTML standard's table of named character references ("&amp;", "&notin;"),
// generated from CPython's copy of the WHATWG table by gen/generate_entities.py.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fm::html {

struct NamedReference {
    std::string_view name;         // without the leading "&"; with ";" where the table has it
    std::string_view replacement;  // UTF-8, one or two code points
};

inline constexpr std::size_t kNamedReferenceCount = 2231;
inline constexpr std::size_t kLongestNamedReference = 32;

// Sorted by name (byte order), so prefixes form contiguous ranges.
extern const NamedReference kNamedReferences[kNamedReferenceCount];

inline std::span<const NamedReference> named_references() {
    return {kNamedReferences, kNamedReferenceCount};
}

// Windows-1252 meanings of numeric references in 0x80..0x9F (the standard's
// numeric character reference end state); the unassigned ones map to themselves.
inline constexpr std::uint32_t kC1Replacements[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
};

}  // namespace fm::html

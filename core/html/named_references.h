// The HTML standard's table of named character references ("&amp;", "&notin;"),
// generated from CPython's copy of the WHATWG table by gen/generate_entities.py.
#pragma once

#include <cstddef>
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

}  // namespace fm::html

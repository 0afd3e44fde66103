// Module-private helpers of the injection scan, visible to its tests.
#pragma once

#include <string>
#include <string_view>

namespace fm::ffi::agent::injection {

// Full Unicode lower case with the root locale (what u_strToLower gives);
// ill-formed UTF-8 is passed through.
std::string lower_case(std::string_view text);

}  // namespace fm::ffi::agent::injection

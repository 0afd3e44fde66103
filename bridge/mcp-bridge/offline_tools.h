// The built-in tool list "offline_tools.json", compiled into the program from
// the checked-in document by the build.
#pragma once

#include <string_view>

namespace fm::bridge {

std::string_view offline_tools_text();

}  // namespace fm::bridge

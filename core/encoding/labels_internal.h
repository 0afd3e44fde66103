// The label table, for the tests that check its order and coverage.
#pragma once

#include <cstddef>
#include <string_view>

namespace fm::encoding::detail {

std::size_t label_count();
std::string_view label_at(std::size_t i);

}  // namespace fm::encoding::detail

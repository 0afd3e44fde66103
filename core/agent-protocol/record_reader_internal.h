// Reading agent-protocol records out of a parsed JSON value: by key from an
// object or by position from an array, with error texts in one style
// ("missing field `x`", "invalid type: string \"7\", expected u64", ...).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-protocol/json_reader.h"
#include "base/error.h"

namespace fm::agent_protocol::detail {

struct FieldSpec {
    std::string_view name;
    bool required;
};

// How the reader names a value it did not expect: "integer `7`", "map", ...
std::string describe(const Json& value);

CoreError invalid_type(const Json& value, std::string_view expected);
CoreError invalid_value(const Json& value, std::string_view expected);

// The fields of a record in field order; nullptr for an absent one. Fails on a
// value that is neither object nor array, a missing required field, or an
// array of the wrong length.
template <std::size_t N>
Expected<std::array<const Json*, N>> record_fields(const Json& value, std::string_view record,
                                                   const std::array<FieldSpec, N>& fields) {
    std::array<const Json*, N> out{};
    const std::string expected =
        "struct " + std::string(record) + " with " + std::to_string(N) + " elements";
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            const auto it = value.find(fields[i].name);
            if (it != value.end()) {
                out[i] = &*it;
            } else if (fields[i].required) {
                return std::unexpected(CoreError::invalid_argument(
                    "missing field `" + std::string(fields[i].name) + "`"));
            }
        }
        return out;
    }
    if (value.is_array()) {
        const std::size_t size = value.size();
        if (size > N) {
            return std::unexpected(CoreError::invalid_argument(
                "invalid length " + std::to_string(size) + ", expected " + expected));
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (i < size) {
                out[i] = &value[i];
            } else if (fields[i].required) {
                return std::unexpected(CoreError::invalid_argument(
                    "invalid length " + std::to_string(size) + ", expected " + expected));
            }
        }
        return out;
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(record)));
}

// Integers: only JSON integers without sign, fraction or exponent.
Expected<std::uint64_t> read_u64(const Json& value);
Expected<std::uint32_t> read_u32(const Json& value);
Expected<std::string> read_string(const Json& value);
// Absent or null: none.
Expected<std::optional<std::string>> read_optional_string(const Json* value);

}  // namespace fm::agent_protocol::detail

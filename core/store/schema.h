// The migration step table of "mail.sqlite": one SQL script per schema
// version, with the columns each step adds before its script runs. The
// database's user_version is the number of steps applied.
//
// Plain data, usable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace fm::store {

inline constexpr std::uint32_t kSchemaVersion = 49;

struct ColumnAddition {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};

struct MigrationStep {
    std::uint32_t version;  // the user_version once the step has committed
    std::span<const ColumnAddition> columns;
    std::string_view script;  // empty for steps that only add columns or run code
};

// Steps 1 to kSchemaVersion, in order.
std::span<const MigrationStep> migration_steps();

}  // namespace fm::store

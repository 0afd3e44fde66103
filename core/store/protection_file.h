// The protection record "protection.json" beside the database: the id of the
// data key that seals the store and the wrapped recovery data, both as
// hexadecimal text. Read before the core exists (the store probe) and by the
// store's protection operations; the two decoders turn its fields into bytes
// and never fail: anything malformed reads as absent.
//
// The reads and decoders are pure functions over files and values; the
// refresh reads the store. Any thread that may block.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fm::store {

class Store;

inline constexpr std::string_view kProtectionFileName = "protection.json";
inline constexpr std::size_t kProtectionKeyIdBytes = 16;

struct Protection {
    std::optional<std::string> key_id;
    std::optional<std::string> recovery;
    friend bool operator==(const Protection&, const Protection&) = default;
};

using ProtectionKeyId = std::array<std::uint8_t, kProtectionKeyIdBytes>;

// Parses the text of the record: an object with "key_id" and "recovery"
// (strings or null; a missing key reads as null; other keys are skipped; a
// key given twice fails), or an array of exactly these two values. Only white
// space may follow. A failure is internal "protection.json: <reason> at line
// <l> column <c>".
Expected<Protection> parse_protection(std::string_view text);

// Reads "protection.json" in the store directory: none when the file does not
// exist, "io: ..." (code 5) when it cannot be read, the parse failure above
// when it does not hold a record.
Expected<std::optional<Protection>> read_protection_file(const std::filesystem::path& store_directory);

// The key id: exactly 32 ASCII hexadecimal digits (either case), read as 16
// bytes; anything else, or no key id, is none.
std::optional<ProtectionKeyId> protection_key_id(const Protection& record);

// The recovery data: an ASCII hexadecimal text of even length, read as bytes
// (an empty text is an empty byte string); anything else, or no recovery
// text, is none.
std::optional<std::vector<std::uint8_t>> protection_recovery_bytes(const Protection& record);

// The record as the refresh writes it: an object with "key_id" then
// "recovery" (text or null), two-space indentation, one member per line, no
// newline after the closing brace.
std::string format_protection(const Protection& record);

// Brings "protection.json" in line with the seal state: the key id of the
// sealed data and the wrapped recovery data as lowercase hex (null when
// absent; empty recovery data as ""). Writes nothing when the file already
// holds both values; an unreadable or malformed file stops it with that
// file's error and stays as it is. Otherwise writes "protection.json.tmp",
// syncs it, renames it over the record and syncs the directory; a failure
// there ("io: ...") leaves the old record untouched.
Expected<void> write_protection_file(const Store& store);

}  // namespace fm::store

// Message flags in the client's compact form, and the small pure helpers that
// read FETCH records: the header section, flags, envelope addresses and the
// walk over a body structure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imap/response.h"

namespace fm::imap::wire {

namespace flag_bits {
inline constexpr std::uint8_t kSeen = 1;
inline constexpr std::uint8_t kAnswered = 2;
inline constexpr std::uint8_t kFlagged = 4;
inline constexpr std::uint8_t kDeleted = 8;
inline constexpr std::uint8_t kDraft = 16;
inline constexpr std::uint8_t kForwarded = 32;
inline constexpr std::uint8_t kJunk = 64;
inline constexpr std::uint8_t kNotJunk = 128;
}  // namespace flag_bits

struct FlagSet {
    std::uint8_t bits = 0;
    std::vector<std::string> keywords;  // every other flag, as sent, in order
    friend bool operator==(const FlagSet&, const FlagSet&) = default;
};

FlagSet parse_flags(std::span<const std::string> names);
// The names of the set bits in ascending bit order.
std::vector<std::string> flag_names(std::uint8_t bits);

// The data of the first section of kind Header; none when there is none or
// its data is NIL.
std::optional<std::string_view> first_body_section(const FetchRecord& record);
std::optional<FlagSet> fetch_flags(const FetchRecord& record);
// "mailbox@host" when both are present (invalid UTF-8 replaced).
std::optional<std::string> address_text(const Address& address);

// Called for every leaf part with its 1-based section path.
using BodyVisitor =
    std::function<void(std::span<const std::uint32_t> path, const BodyStructure& node)>;
void walk_body_part(const BodyStructure& node, std::vector<std::uint32_t>& path,
                    const BodyVisitor& visit);
void walk_body_structure(const BodyStructure& root, const BodyVisitor& visit);

}  // namespace fm::imap::wire

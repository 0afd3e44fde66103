// The compact text form of a learned model's weights (the spam filter's and
// the invoice recogniser's), for handing a model to the user's other devices:
// the valid, non-empty weights delta-coded in ascending feature order,
// compressed as one zstd frame and written as Base64, within a byte budget;
// when they do not fit, the weakest weights are dropped until they do. The
// decoder takes received texts and refuses anything malformed or out of
// range within fixed bounds of time and memory.
//
// Pure functions; any thread. Failures are a plain none: an unusable model is
// not published, an unacceptable text not adopted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/order.h"

namespace fm::store::model_codec {

inline constexpr std::size_t kBlockBytes = 512;  // 64 z then 64 n, f32 little-endian
inline constexpr std::size_t kSlots = 64;
inline constexpr std::size_t kMaxEntryBytes = 13;  // 5-byte varint + two f32
// Bound of a valid weight.
inline constexpr float kMaxAbsZ = 1'000'000.0f;
inline constexpr float kMaxN = 1'000'000'000'000.0f;

struct Limits {
    std::uint32_t block_limit;
    std::size_t byte_budget;
    ModelParams params;
};
inline constexpr Limits kSpamLimits{16384, 524288, {0.3f, 1.0f, 1.0f, 2.0f}};
inline constexpr Limits kInvoiceLimits{4096, 262144, {0.3f, 1.0f, 1.0f, 1.0f}};

std::optional<std::string> encode_weights(std::span<const WeightBlock> rows,
                                          std::uint32_t block_limit, std::size_t byte_budget,
                                          const ModelParams& params);
// Blocks in ascending block order, 512 bytes each.
std::optional<std::vector<WeightBlock>> decode_weights(std::string_view text,
                                                       std::uint32_t block_limit,
                                                       std::size_t byte_budget);

// The packed form of entries in ascending feature order, compressed (zstd
// level 3); none when a feature does not ascend or compression fails.
std::optional<std::string> pack_entries(std::span<const WeightEntry> entries);

struct Varint {
    std::uint32_t value = 0;
    std::size_t next = 0;
};
// An unsigned LEB128 of at most 5 bytes whose fifth byte is below 16.
std::optional<Varint> read_varint(std::span<const std::uint8_t> bytes, std::size_t pos);

struct Model {
    std::vector<WeightBlock> blocks;
    std::int64_t first_examples = 0;   // spam / invoice examples
    std::int64_t second_examples = 0;  // ham / other examples
    std::int64_t model_version = 0;
};

// The settings-sync payloads (keys in byte order); none unless the model's
// version is 1 and its weights encode.
std::optional<nlohmann::json> spam_model_payload(const Model& model, std::int64_t user_examples,
                                                 std::int64_t trained_until_ms);
std::optional<nlohmann::json> invoice_model_payload(const Model& model,
                                                    std::int64_t trained_until_ms);

}  // namespace fm::store::model_codec

// Image sniffing (kind, pixel size, media type of an inline image) and quick
// part access: one leaf of a stored message found by its part identifier
// without the full parse, by splitting only the multiparts on its path with
// the shared splitter. When the quick walk cannot answer, the full parse
// does.
//
// Pure functions; any thread. Nothing is kept between calls except the split
// memo a caller passes in for one batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/splitter.h"

namespace fm::mime::extract {

enum class ImageKind : std::uint8_t { Png, Jpeg, Gif, Tiff, Heif, Unrecognised };

ImageKind image_kind(std::string_view bytes);
// The brand after "ftyp" of an ISO base media file names a HEIF image (exact
// bytes, case included).
bool is_heif_brand(std::string_view brand);
// Width and height from the image's own headers; nullopt for unrecognised or
// malformed data and for a zero side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes);

struct DeclaredType {
    std::string_view type;
    std::string_view subtype;
};
// "image/<subtype>" from a declared image type with a plain subtype, else
// from the leading bytes (PNG, JPEG, GIF, WebP); nullopt otherwise.
std::optional<std::string> image_media_type(std::optional<DeclaredType> declared,
                                            std::string_view bytes);

// Dotted 1-based part numbers ("2.1"); nullopt for an empty text, an empty
// number, 0, a sign other than a leading "+", any other character, or a
// number beyond 64 bits.
std::optional<std::vector<std::uint64_t>> parse_part_id(std::string_view text);

// Splits of the multiparts on the paths walked during one call (or one
// batch), keyed by the part numbers leading to each.
using SplitMemo = std::map<std::vector<std::uint32_t>, std::optional<std::vector<PartSpan>>>;

// The quick walk: decoded bytes of the leaf, or nullopt when it cannot tell.
std::optional<std::string> find_part(std::string_view raw, std::string_view part_id,
                                     SplitMemo& memo);

// The quick walk, falling back to the full parse when it misses or its size
// differs from the expected one.
std::optional<std::string> part_bytes(std::string_view raw, std::string_view part_id,
                                      std::optional<std::uint64_t> expected_size);

struct PartRequest {
    std::string part_id;
    std::optional<std::uint64_t> expected_size;
};

// One answer per request, in order. The quick walk shares one memo; all its
// misses are answered by a single full parse.
std::vector<std::optional<std::string>> part_bytes_many(std::string_view raw,
                                                        const std::vector<PartRequest>& requests);

}  // namespace fm::mime::extract

namespace fm::mime::html {

// Whether `text` begins with `prefix`, ASCII case ignored.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace fm::mime::html

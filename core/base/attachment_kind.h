// The nine kinds into which the core sorts attachments, and the classifiers
// by file extension, by file name with media type, and by a search word in
// English or German. The store and the search index keep and compare the
// kind's number, so the values never change.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fm {

enum class AttachmentKind : std::uint8_t {
    Pdf = 0,
    Image = 1,
    Document = 2,
    Spreadsheet = 3,
    Presentation = 4,
    Archive = 5,
    Calendar = 6,
    Audio = 7,
    Video = 8,
    // No kind applies; stored as this number.
    None = 255,
};

// An extension with or without leading dots, padded or not, in any ASCII case.
AttachmentKind attachment_kind_from_extension(std::string_view extension);

// By the text after the last "." of the file name when that names a kind,
// else by the media type (parameters ignored).
AttachmentKind attachment_kind_of(std::optional<std::string_view> file_name,
                                  std::string_view media_type);

// A word of a search query that names a kind ("pdfs", "Bilder",
// "Präsentation"); compared after Unicode lower-casing, with ä, ö and ü
// spelt ae, oe and ue.
AttachmentKind attachment_kind_from_search_word(std::string_view word);

}  // namespace fm

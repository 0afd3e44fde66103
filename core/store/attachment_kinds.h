// Attachment kinds as the store names them: the kind codes' names (rule
// conditions and search filters use them), each kind's canonical extension,
// and the one extension chosen for an attachment from its file name and MIME
// type (the search-index feed stores it; searches compare it).
//
// The kind of an extension and of a MIME type come from fm::AttachmentKind
// (base/attachment_kind.h), which holds the one extension table. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/attachment_kind.h"

namespace fm::store {

// "pdf", "image", "document", "spreadsheet", "presentation", "archive",
// "calendar", "audio", "video"; empty for None.
std::string_view attachment_kind_name(AttachmentKind kind);
// The first extension of the kind's row ("pdf", "jpg", "doc", ...); empty for
// None.
std::string_view canonical_extension(AttachmentKind kind);

// The kind code whose name equals `name` byte for byte, else 255.
std::uint8_t attachment_kind_from_name(std::string_view name);

// The attachment's extension, lower case without the dot: the file name's
// own when it is 1-5 ASCII letters or digits (or a longer table extension
// such as "numbers"), else one derived from the MIME type, where the MIME
// type's kind decides when the two kinds differ. None when neither gives one.
std::optional<std::string> attachment_extension(std::optional<std::string_view> file_name,
                                                std::string_view mime_type);

}  // namespace fm::store

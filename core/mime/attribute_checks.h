// Small yes-or-no tests on the tags and attribute values of message HTML,
// for the sanitiser's attribute filter, the display writer's element output
// and the safety scans. They read borrowed text and allocate nothing.
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <string_view>

#include "html/token.h"

namespace fm::mime::html {

// A data: URL of a PNG, JPEG, GIF or WebP image: the prefix (ASCII case
// ignored) followed by ";" or ",".
bool is_data_image_url(std::string_view value);

// The class list (split at ASCII white space, vertical tab not included)
// holds "signature", case included.
bool has_signature_class(std::string_view value);

// Some attribute of the tag has one of the local names, compared exactly.
bool has_any_attribute_named(std::span<const std::string_view> names,
                             std::span<const fm::html::Attribute> attributes);

// The attributes of a <font> tag that change how its text looks, for the
// safety scans' check of text breaking out of its surroundings.
bool has_font_breakout_attribute(std::span<const fm::html::Attribute> attributes);

}  // namespace fm::mime::html

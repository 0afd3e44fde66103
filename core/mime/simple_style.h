// Whether inline style keeps a message a simple document: a declaration is
// simple when it only sets colour, typography or spacing, or sets a layout
// property to a value that changes nothing. Also the two value readers that
// the display writer's element output shares with that judgement.
//
// Property and element names are compared exactly as given (the caller
// passes what the HTML parser or the style text holds); values are compared
// without "!important" and with ASCII letters lowered.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace fm::mime::html {

// The value without a final "!important" (any ASCII case, white space around
// the "!" allowed) and trimmed of white space. The word alone stays.
std::string_view strip_important(std::string_view value);

bool declaration_is_simple(std::string_view element, std::string_view property,
                           std::string_view value);

// True when every declaration of a <body> style attribute is simple.
bool body_style_is_simple(std::string_view style);

// The pixels of the last `property` declaration of a style attribute when its
// value is a plain number, optionally followed by "px" (lower case).
std::optional<float> style_length_px(std::string_view style, std::string_view property);

}  // namespace fm::mime::html

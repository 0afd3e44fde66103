// The cleaning of message HTML before it is written as a display document:
// the allow-lists of elements, attributes, URL schemes and marker classes,
// in four variants, and the attribute filter they share.
//
// The variants differ by two choices. Message mode keeps `open` on details.
// A document with style sheets keeps its <style> elements (with `media`) and
// every class and id, which the style-sheet pass needs to match its rules;
// without style sheets only the quote and signature markers of other mail
// programs survive in class attributes.
//
// Each variant is built on first use and then shared, read-only, by every
// thread for the life of the process.
#pragma once

#include <string_view>

#include "html/sanitizer.h"

namespace fm::mime::html {

// The variant for the two choices; built on the first call, the same object
// afterwards.
const fm::html::Sanitizer& sanitizer(bool message_mode, bool style_sheets);

// Builds a variant. Ends the process if the cleaner refuses it, which these
// lists never give it cause to.
fm::html::Sanitizer build_sanitizer(bool message_mode, bool style_sheets);

// The filter the cleaner runs on every attribute that passed the lists:
// narrows src, href and data-remote-src to the schemes the display document
// can use, and reduces style to the declarations the CSS policy keeps.
fm::html::AttributeAction filter_attribute(std::string_view element, std::string_view attribute,
                                           std::string_view value);

}  // namespace fm::mime::html

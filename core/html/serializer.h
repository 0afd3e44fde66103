// The WHATWG "serializing HTML fragments" algorithm over a Dom, and the
// html5lib tree-construction test format used by the conformance tests and
// the html5lib-dump tool.
#pragma once

#include <cstdint>
#include <string>

#include "html/dom.h"

namespace fm::html {

// Serialises the children of node (its template contents for a template).
std::string serialize_children(const Dom& dom, std::uint32_t node);

// Appends text escaped as the standard's "escaping a string" does, in
// attribute mode (quotes) or text mode.
void escape_string(std::string& out, std::string_view text, bool attribute_mode);

// The children of node in html5lib's format: one line per node, "| " then two
// spaces per level, attributes sorted, "content" for template contents.
std::string html5lib_tree(const Dom& dom, std::uint32_t node);

}  // namespace fm::html

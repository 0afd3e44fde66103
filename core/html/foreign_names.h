// Name adjustments of the HTML tree builder for SVG and MathML content: the
// lower-cased names the tokenizer delivers are given their camel-case forms,
// and xlink:, xml: and xmlns attributes their namespaces.
#pragma once

#include <string_view>
#include <vector>

#include "html/token.h"

namespace fm::html {

// "foreignobject" -> "foreignObject"; other names unchanged.
std::string_view adjust_svg_tag_name(std::string_view lower);
void adjust_svg_attributes(std::vector<Attribute>& attrs);
void adjust_mathml_attributes(std::vector<Attribute>& attrs);
void adjust_foreign_attributes(std::vector<Attribute>& attrs);

// A tag that ends foreign content (the standard's list for start tags, font
// only with a color, face or size attribute; the end tags br and p).
bool breaks_out_of_foreign_content(const Tag& tag);

}  // namespace fm::html

// Whole-document and fragment parsing: a Tokenizer feeding a TreeBuilder that
// builds through any TreeSink, plus shortcuts that build a Dom.
#pragma once

#include <string_view>

#include "html/dom.h"
#include "html/tree_builder.h"

namespace fm::html {

// Parses a whole document into sink (scripting off).
void parse_document(TreeSink& sink, std::string_view html, TreeBuilderOptions options = {});

// Parses html as the children of context (the innerHTML algorithm): the
// builder creates an html root element in sink's document; the fragment is
// that element's children. The context element must have been created by sink.
void parse_fragment(TreeSink& sink, const FragmentContext& context, std::string_view html,
                    TreeBuilderOptions options = {});

Dom parse_document(std::string_view html);
// Context given as a local name in the HTML namespace ("div"), or with an
// "svg " or "math " prefix for a foreign context ("svg path").
Dom parse_fragment(std::string_view context, std::string_view html);

// The fragment's children in a Dom built by parse_fragment: the html root element.
std::uint32_t fragment_root(const Dom& dom);

}  // namespace fm::html

// Declaration lists of message style rules and style attributes: the
// "!important" split, a list that holds each property once, the cascade
// reduced to its winners under a byte limit, style-attribute text, and the
// entity decoding of style attribute values.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "css/parser.h"

namespace fm::mime::stylesheet {

struct Declaration {
    std::string name;   // lower-case property name
    std::string value;  // filtered value without "!important"
    bool operator==(const Declaration&) const = default;
};

// The value without a final "!important" (the "!" and the word may be
// separated by white space; the word in any ASCII case), trimmed. "red
// important" stays as it is; "!important" alone gives "" and true.
std::pair<std::string_view, bool> strip_important(std::string_view value);

// Replaces every entry of the name and appends the new one last.
void set_declaration(std::vector<Declaration>& list, std::string_view name, std::string_view value);

// "name:value;name:value", no spaces, no final ";".
std::string join_declarations(std::span<const Declaration> list);
std::string join_declarations(std::span<const Declaration* const> list);

// The last declaration of each property, in the order of their last
// occurrence; none when their total size (name + value + 2 each) exceeds
// `byte_limit`.
std::optional<std::vector<const Declaration*>> cascade_declarations(
    std::span<const Declaration* const> cascade, std::size_t byte_limit);

// Decodes "&amp;", "&quot;", "&lt;", "&gt;" and "&nbsp;" (exact case) in one
// pass. Returns `text` itself when it holds no "&", else a view of `storage`.
std::string_view decode_style_entities(std::string_view text, std::string& storage);

struct DeclarationLists {
    std::vector<Declaration> normal;
    std::vector<Declaration> important;
};

// The declaration filter over a rule block or a style attribute: the kept
// declarations, split by "!important", each property once per list.
DeclarationLists read_declarations(css::Parser& input);
DeclarationLists read_declarations(std::string_view text);

}  // namespace fm::mime::stylesheet

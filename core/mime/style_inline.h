// The style-sheet pass of the display conversion: gathers a message's
// <style> elements into one bounded sheet, applies the rules that can be
// inlined to every element's style attribute in cascade order, reduces class
// and id attributes to marker classes and the prefixed names that kept rules
// refer to, and writes the kept rules as one scoped style sheet.
//
// Text in, text out: no document tree is built. Unchanged tags and all text
// are copied as they are. Every matching step, compound test, collected
// declaration and class split counts against one work budget per pass; a pass
// that exceeds it, or grows the document too much, is run again without
// style sheet, which cannot fail.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mime/style_index.h"

namespace fm::mime::stylesheet {

// ---- Matching ----

// One selector that matched an element.
struct StyleMatch {
    std::uint32_t specificity = 0;
    std::uint32_t selector_index = 0;
    std::uint32_t rule_index = 0;
    bool operator==(const StyleMatch&) const = default;
};

// Class names sorted by bytes, each once.
void sort_class_names(std::vector<std::string_view>& names);

// Keeps each rule's most specific match (the later selector on a tie) and
// puts the rest into cascade order: specificity, then selector, then rule.
void order_matches(std::vector<StyleMatch>& matches);

// Whether the compounds before `compound` (already matched to
// chain[position]) match the element's ancestors. `chain` runs from the root
// to the element.
CompoundResult match_ancestors(std::span<const CompoundSelector> compounds, std::size_t compound,
                               std::span<const ElementView> chain, std::size_t position,
                               std::uint64_t& budget);

// Tests the candidates against the last element of `chain` and appends a
// match for each that matches. True when the budget ran out.
bool match_rule_list(const StyleIndex& index, std::span<const std::uint32_t> candidates,
                     std::span<const ElementView> chain, std::vector<StyleMatch>& matches,
                     std::uint64_t& budget);

// The matches of the last element of `chain` in cascade order, from the id,
// class (in the order of `class_names`), tag and universal candidates. True
// when the budget ran out.
bool matching_rules(const StyleIndex& index, std::span<const ElementView> chain,
                    std::span<const std::string_view> class_names, std::vector<StyleMatch>& matches,
                    std::uint64_t& budget);

// The declarations to apply, in order (later ones win): the rules' normal
// ones, the inline normal ones, the rules' important ones, the inline
// important ones. None when the budget ran out.
std::optional<std::vector<const Declaration*>> collect_declarations(
    const StyleIndex& index, std::span<const StyleMatch> matches,
    std::span<const Declaration> inline_normal, std::span<const Declaration> inline_important,
    std::uint64_t& budget);

// ---- Tags ----

struct TagAttribute {
    std::string_view name;                  // as written
    std::optional<std::string_view> value;  // raw, not decoded
    std::size_t start = 0;                  // offsets in the attribute text
    std::size_t end = 0;
};

// The attributes of a start tag's attribute text, in source order.
std::vector<TagAttribute> parse_tag_attributes(std::string_view text);

// Appends ` style="..."` with " & < > and U+00A0 as entities; nothing for "".
void write_style_attribute(std::string& out, std::string_view style);

// ---- The pass ----

struct InlineResult {
    std::string html;
    std::string body_style;  // the html and body rules' declarations
    std::string kept_css;    // the scoped sheet
    bool has_dark_rules = false;
};

// Body styles longer than this are refused.
inline constexpr std::size_t kBodyStyleLimit = 16'384;
// Gathered style text beyond this loses its url() contents, then the index.
inline constexpr std::size_t kGatheredStyleLimit = 262'144;
inline constexpr std::size_t kMediaAttributeLimit = 512;

// One walk over `html`. Without an index it still removes <style>, id and
// non-marker classes and cannot fail; with one, none means a limit was hit.
std::optional<InlineResult> inline_styles(std::string_view html, const StyleIndex* index);

// Gathers the <style> elements, builds the index (rules kept when
// `keep_rules`), inlines, and writes the kept sheet; falls back to a run
// without index.
InlineResult apply_document_styles(std::string_view html, bool keep_rules);

// The text with the insides of every url( ) removed (the parentheses stay).
std::string remove_url_contents(std::string_view css);

}  // namespace fm::mime::stylesheet

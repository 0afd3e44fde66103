// The style index of one message: the rules of its <style> sheets that can
// be applied to elements, filed by the id, class and tag of their subjects,
// and beside them the rules kept for the scoped style sheet (those with
// pseudo-classes or under a media condition), written in their final,
// filtered form.
//
// Built by parse_rule_list() over each sheet's text; one index per message,
// owned by the style-sheet pass. Bounded: more than 4095 rules or 8192
// selectors abandon the index (`overflow`), and the kept rules share a
// budget of 65,536 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/keyed_hash.h"
#include "css/parser.h"
#include "mime/style_declarations.h"
#include "mime/style_media.h"
#include "mime/style_selector.h"

namespace fm::mime::stylesheet {

inline constexpr std::size_t kMaxRules = 4095;
inline constexpr std::size_t kMaxSelectors = 8192;
// Kept rules cost 64 bytes per selector (more for a selector whose written
// form is longer) plus their declaration text.
inline constexpr std::uint64_t kKeptRulesBudget = 65'536;
inline constexpr std::uint64_t kKeptSelectorCost = 64;

struct StyleRule {
    std::vector<Declaration> normal;
    std::vector<Declaration> important;
};

struct SelectorEntry {
    Selector compounds;
    std::uint32_t rule_index = 0;
    std::uint32_t selector_index = 0;
    std::uint32_t specificity = 0;
};

// A rule for the scoped style sheet: selectors that write_scoped_selector
// accepts and the declaration text as it is written ("name:value;" each,
// "<" written as "\3c ").
struct KeptRule {
    std::vector<Selector> selectors;
    std::string text;
    std::shared_ptr<const MediaCondition> condition;  // none outside @media
};

// Names come from message markup: keyed hashing keeps a sender from
// choosing names that collide.
using NameIndex =
    std::unordered_map<std::string, std::vector<std::uint32_t>, KeyedHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

struct StyleIndex {
    std::vector<StyleRule> rules;
    std::vector<SelectorEntry> selectors;
    NameIndex by_id;
    NameIndex by_class;
    NameIndex by_tag;
    std::vector<std::uint32_t> universal;

    std::vector<KeptRule> kept_rules;
    NameSet kept_classes;
    NameSet kept_ids;
    std::uint64_t kept_size = 0;

    bool any_attribute_tests = false;
    bool any_class_tests = false;
    bool overflow = false;    // sticky; the caller discards the index
    bool keep_rules = false;  // the caller's option
};

// Parses one sheet's rules into the index: only @media at-rules at the top
// level are read; every other at-rule (import, font-face, ...) is skipped
// with its block, so nothing in a sheet fetches anything.
void parse_rule_list(StyleIndex& index, std::string_view sheet);

// One qualified rule: files its inlinable selectors with the block's
// declarations and hands the others (pseudo-classes, or all of them under a
// media condition) to keep_rule when the index keeps rules.
void parse_rule_block(StyleIndex& index, const std::shared_ptr<const MediaCondition>& media,
                      std::vector<Selector> selectors, css::Parser& block);

// Keeps a rule for the scoped style sheet, within the budget.
void keep_rule(StyleIndex& index, const std::shared_ptr<const MediaCondition>& condition,
               std::vector<Selector> selectors, std::string_view declarations);

// The kept rules as the scoped style sheet, in their order: consecutive rules
// of one @media block share one wrapper; selectors carry their block's
// colour-scheme prefix.
struct KeptSheet {
    std::string css;
    bool has_dark_rules = false;  // some kept rule is for the dark scheme
};
KeptSheet write_kept_sheet(const StyleIndex& index);

}  // namespace fm::mime::stylesheet

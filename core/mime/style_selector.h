// The narrow selector model of message style sheets: type, id, class,
// attribute presence and equality tests, six pseudo-classes and the
// descendant and child combinators; nothing else is read. Selectors are
// parsed from rule preludes, tested compound by compound against elements,
// and written in the scoped form under the message's own <body> for the
// rules that stay in the display document's style sheet.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "css/parser.h"
#include "mime/style_media.h"

namespace fm::mime::stylesheet {

struct AttributeTest {
    std::string name;                  // lower case
    std::optional<std::string> value;  // as written; none for a presence test
    bool operator==(const AttributeTest&) const = default;
};

enum class PseudoClass : std::uint8_t {
    Visited = 0,
    Hover = 1,
    Active = 2,
    Focus = 3,
    FirstChild = 4,
    LastChild = 5,
};

enum class Combinator : std::uint8_t { Descendant = 0, Child = 1, None = 2 };

// One step of a selector.
// Names (tags, ids, classes) summarised in 256 bits, one bit per name by a
// hash of its kind and bytes. Equal names always set the same bit; others
// may share one, so contains() can answer true for a name that is missing
// but never false for one that is there.
struct NameFilter {
    std::array<std::uint64_t, 4> words{};
    void add(const NameFilter& other) {
        for (std::size_t i = 0; i < words.size(); ++i) words[i] |= other.words[i];
    }
    bool contains(const NameFilter& needed) const {
        for (std::size_t i = 0; i < words.size(); ++i)
            if ((needed.words[i] & ~words[i]) != 0) return false;
        return true;
    }
};

struct CompoundSelector {
    std::vector<std::string> classes;  // case kept
    std::vector<AttributeTest> attribute_tests;
    std::vector<PseudoClass> pseudo_classes;
    std::optional<std::string> tag;  // lower case
    std::optional<std::string> id;   // case kept
    // Every combinator from the first compound up to this one is a
    // descendant combinator: the ancestor matcher takes the nearest match
    // of such a compound and does not retry farther ancestors.
    bool descendant_chain = false;
    Combinator combinator = Combinator::None;  // to the previous compound
    // The one-word summary of the tag, id and classes (see element_name_bits)
    // once the selector is read; 0 when not computed, which the compound test
    // reads as "may match anything".
    std::uint64_t name_bits = 0;
    NameFilter names{};  // the same names in the wider filter (empty: not computed)
    bool operator==(const CompoundSelector& o) const {
        return classes == o.classes && attribute_tests == o.attribute_tests &&
               pseudo_classes == o.pseudo_classes && tag == o.tag && id == o.id &&
               descendant_chain == o.descendant_chain && combinator == o.combinator;
    }
};

// Compounds outermost first; the last is the subject.
using Selector = std::vector<CompoundSelector>;

inline constexpr std::size_t kMaxCompounds = 8;
inline constexpr std::size_t kMaxSimpleSelectors = 32;

// Reads a whole rule prelude. Selectors outside the model are dropped from
// the list; none left gives nullopt (the rule is skipped).
std::optional<std::vector<Selector>> parse_selector_list(css::Parser& prelude);
std::optional<std::vector<Selector>> parse_selector_list(std::string_view text);

// 2^20 per id, 2^10 per class, attribute test and pseudo-class, 1 per tag,
// summed with unsigned 32-bit wrap-around (within the limits above no field
// reaches the next).
std::uint32_t specificity(const Selector& selector);

bool has_pseudo_class(const Selector& selector);

// Appends `selector` in the scoped form: under "body.fm-mail", classes as
// "fm-c-" + name, ids as the class "fm-i-" + id, a colour scheme as a prefix
// on the root's "fm-dark" class. False, with nothing appended, for a
// selector that cannot be written (unsafe names, data- attributes, html or
// body below the top).
bool write_scoped_selector(const Selector& selector, ColorScheme scheme, std::string& out);

// ---- Compound test ----

struct ElementAttribute {
    std::string_view name;
    std::string_view value;
};

// What the compound test reads of an element.
struct ElementView {
    std::string_view tag;
    std::optional<std::string_view> id;
    // The element's class names, sorted by bytes and each once.
    std::span<const std::string_view> classes;
    std::span<const ElementAttribute> attributes;
    // element_name_bits() of this view, or 0 when not computed.
    std::uint64_t name_bits = 0;
    // The names and the number of attributes of the elements before this one
    // in its chain (its ancestors), when `ancestors_summarised`.
    NameFilter ancestor_names{};
    std::uint64_t ancestor_attributes = 0;
    bool ancestors_summarised = false;
};

// A one-word summary of names, for rejecting a compound test early: a name
// sets one of bits 0-62 (by a hash of its kind and bytes), so a compound
// whose bits are not all among an element's cannot match it. Equal names
// always agree; other names may share a bit, which only costs the full test.
// Compounds get theirs (and their NameFilter) when parse_selector_list reads
// them. This one is the element's tag, id and classes, with bit 63 set to
// mark it computed.
std::uint64_t element_name_bits(const ElementView& element);
// Sets name_bits of the last element of `chain` and its ancestor summary
// from the element before it (whose own summary must be set; the first
// element has no ancestors).
void summarise_last_element(std::span<ElementView> chain);

enum class CompoundResult : std::uint8_t { NoMatch, Match, BudgetExhausted };

// The work one message's style matching may cost.
inline constexpr std::uint64_t kStyleWorkBudget = 10'000'000;

// Tests the compound's tag, id, classes and attribute tests (not its
// pseudo-classes or combinator). Its cost is charged to `budget` first.
CompoundResult compound_matches(const CompoundSelector& compound, const ElementView& element,
                                std::uint64_t& budget);

}  // namespace fm::mime::stylesheet

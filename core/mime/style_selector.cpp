#include "mime/style_selector.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "mime/utf8_internal.h"

namespace fm::mime::stylesheet {
namespace {

enum class NameKind : unsigned char { Tag = 't', Id = 'i', Class = 'c' };

// Not keyed: a sender who makes names share bits only makes the early
// rejection fail, never a test wrong.
std::uint64_t name_hash(NameKind kind, std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    h = (h ^ static_cast<unsigned char>(kind)) * 1099511628211ull;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// The bit of a name's hash in the one-word summary.
std::uint64_t narrow_bit(std::uint64_t hash) {
    return std::uint64_t{1} << (hash % 63);
}

// Sets the bit of a name's hash in the wide filter.
void add_wide(NameFilter& filter, std::uint64_t hash) {
    const std::uint64_t bit = (hash >> 32) & 255;
    filter.words[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

std::uint64_t name_bit(NameKind kind, std::string_view name) {
    return narrow_bit(name_hash(kind, name));
}

void add_name(NameFilter& filter, NameKind kind, std::string_view name) {
    add_wide(filter, name_hash(kind, name));
}

// Both summaries of a compound's names, each name hashed once.
void summarise_compound(CompoundSelector& compound) {
    compound.name_bits = 0;
    compound.names = {};
    const auto add = [&](NameKind kind, std::string_view name) {
        const std::uint64_t hash = name_hash(kind, name);
        compound.name_bits |= narrow_bit(hash);
        add_wide(compound.names, hash);
    };
    if (compound.tag) add(NameKind::Tag, *compound.tag);
    if (compound.id) add(NameKind::Id, *compound.id);
    for (const auto& cls : compound.classes) add(NameKind::Class, cls);
}

constexpr std::uint64_t kNameBitsComputed = std::uint64_t{1} << 63;

bool is_empty(const CompoundSelector& c) {
    return c.classes.empty() && c.attribute_tests.empty() && c.pseudo_classes.empty() && !c.tag &&
           !c.id;
}

std::optional<PseudoClass> pseudo_class_named(std::string_view lower) {
    static constexpr std::pair<std::string_view, PseudoClass> kNames[] = {
        {"visited", PseudoClass::Visited},        {"hover", PseudoClass::Hover},
        {"active", PseudoClass::Active},          {"focus", PseudoClass::Focus},
        {"first-child", PseudoClass::FirstChild}, {"last-child", PseudoClass::LastChild}};
    for (const auto& [name, value] : kNames)
        if (lower == name) return value;
    return std::nullopt;
}

// The reader of one prelude, selector by selector.
class SelectorReader {
  public:
    explicit SelectorReader(css::Parser& p) : p_(p) {}

    std::vector<Selector> read() {
        for (;;) {
            const auto next = p_.next_including_whitespace();
            if (!next) break;
            const css::Token& t = **next;
            if (t.type == css::TokenType::Comma) {
                finish_selector();
                continue;
            }
            if (invalid_) continue;  // skipped up to the next comma
            read_token(t);
        }
        finish_selector();
        return std::move(out_);
    }

  private:
    void read_token(const css::Token& t) {
        switch (t.type) {
            case css::TokenType::Whitespace:
                white_space_ = !is_empty(current_);
                return;
            case css::TokenType::Ident:
                flush();
                if (!is_empty(current_)) return fail();
                current_.tag = fm::text::ascii_lower(t.value());
                return;
            case css::TokenType::Hash:
                if (t.hash_type != css::HashType::Id) return fail();
                flush();
                if (current_.id) return fail();
                current_.id = std::string(t.value());
                return;
            case css::TokenType::Colon:
                flush();
                return read_pseudo_class();
            case css::TokenType::OpenSquare:
                flush();
                return read_attribute_test();
            case css::TokenType::Delim:
                if (t.is_delim('*')) {
                    flush();
                    if (!is_empty(current_)) return fail();
                    current_.tag = "*";
                    return;
                }
                if (t.is_delim('.')) {
                    flush();
                    const auto name = p_.next_including_whitespace();
                    if (!name || (*name)->type != css::TokenType::Ident) return fail();
                    current_.classes.emplace_back((*name)->value());
                    return;
                }
                if (t.is_delim('>')) {
                    if (is_empty(current_) || finished_.size() >= kMaxCompounds - 1) return fail();
                    finish_compound();
                    pending_ = Combinator::Child;
                    child_pending_ = true;
                    return;
                }
                return fail();
            default:
                return fail();
        }
    }

    void read_pseudo_class() {
        const auto next = p_.next_including_whitespace();
        if (!next || (*next)->type != css::TokenType::Ident) return fail();
        const std::string name = fm::text::ascii_lower((*next)->value());
        if (name == "link") {
            current_.attribute_tests.push_back({"href", std::nullopt});
        } else if (name == "root") {
            if (current_.tag) return fail();
            current_.tag = "html";
        } else if (const auto pseudo = pseudo_class_named(name)) {
            current_.pseudo_classes.push_back(*pseudo);
        } else {
            fail();
        }
    }

    void read_attribute_test() {
        const auto test =
            p_.parse_nested_block([](css::Parser& block) -> std::optional<AttributeTest> {
                const auto name = block.next();
                if (!name || (*name)->type != css::TokenType::Ident) return std::nullopt;
                AttributeTest out{fm::text::ascii_lower((*name)->value()), std::nullopt};
                const auto op = block.next();
                if (!op) return out;
                if (!(*op)->is_delim('=')) return std::nullopt;
                const auto value = block.next();
                if (!value || ((*value)->type != css::TokenType::Ident &&
                               (*value)->type != css::TokenType::String))
                    return std::nullopt;
                out.value = std::string((*value)->value());
                if (!block.is_exhausted()) return std::nullopt;
                return out;
            });
        if (!test || !*test) return fail();
        current_.attribute_tests.push_back(std::move(**test));
    }

    // Before every simple selector: white space since the last one ends the
    // current compound with a descendant combinator.
    void flush() {
        if (white_space_ && !is_empty(current_)) {
            if (finished_.size() < kMaxCompounds - 1) {
                finish_compound();
                pending_ = Combinator::Descendant;
            } else {
                fail();
            }
        }
        white_space_ = false;
        child_pending_ = false;
        if (++simple_selectors_ > kMaxSimpleSelectors) fail();
    }

    void finish_compound() {
        if (finished_.empty()) finished_.reserve(4);
        current_.combinator = pending_;
        finished_.push_back(std::move(current_));
        current_ = {};
    }

    void finish_selector() {
        if (!invalid_ && !child_pending_ && !is_empty(current_)) {
            finish_compound();
            bool chain = true;
            for (std::size_t i = 0; i < finished_.size(); ++i) {
                auto& c = finished_[i];
                if (c.tag == "*") c.tag.reset();
                if (i > 0 && c.combinator != Combinator::Descendant) chain = false;
                c.descendant_chain = chain;
                summarise_compound(c);
            }
            out_.push_back(std::move(finished_));
        }
        finished_.clear();
        current_ = {};
        pending_ = Combinator::None;
        white_space_ = false;
        child_pending_ = false;
        invalid_ = false;
        simple_selectors_ = 0;
    }

    void fail() { invalid_ = true; }

    css::Parser& p_;
    std::vector<Selector> out_;
    Selector finished_;
    CompoundSelector current_;
    Combinator pending_ = Combinator::None;
    bool white_space_ = false;
    bool child_pending_ = false;
    bool invalid_ = false;
    std::size_t simple_selectors_ = 0;
};

bool is_valid_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool is_bare(const CompoundSelector& c, std::string_view tag) {
    return c.tag == tag && c.classes.empty() && c.attribute_tests.empty() &&
           c.pseudo_classes.empty() && !c.id;
}

bool can_write(const CompoundSelector& c) {
    if (c.tag && (!is_valid_name(*c.tag) || *c.tag == "html" || *c.tag == "body")) return false;
    if (!std::all_of(c.classes.begin(), c.classes.end(), is_valid_name)) return false;
    if (c.id && !is_valid_name(*c.id)) return false;
    for (const auto& a : c.attribute_tests) {
        if (!is_valid_name(a.name) || a.name.starts_with("data-")) return false;
        if ((a.name == "id" || a.name == "class") && (!a.value || !is_valid_name(*a.value)))
            return false;
    }
    return true;
}

void write_attribute_value(std::string_view value, std::string& out) {
    static constexpr std::string_view kPlain = " -_.,:/@#%";
    std::size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || kPlain.find(c) != std::string_view::npos) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t len = 1;
        const char32_t cp = detail::next_code_point(value, i, len);
        char buf[16];
        const int n = std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(cp));
        out.append(buf, static_cast<std::size_t>(n));
        i += len;
    }
}

std::string_view pseudo_class_text(PseudoClass p) {
    switch (p) {
        case PseudoClass::Visited:
            return ":visited";
        case PseudoClass::Hover:
            return ":hover";
        case PseudoClass::Active:
            return ":active";
        case PseudoClass::Focus:
            return ":focus";
        case PseudoClass::FirstChild:
            return ":first-child";
        case PseudoClass::LastChild:
            return ":last-child";
    }
    return {};
}

}  // namespace

std::optional<std::vector<Selector>> parse_selector_list(css::Parser& prelude) {
    auto selectors = SelectorReader(prelude).read();
    if (selectors.empty()) return std::nullopt;
    return selectors;
}

std::optional<std::vector<Selector>> parse_selector_list(std::string_view text) {
    css::Parser p(text);
    return parse_selector_list(p);
}

std::uint32_t specificity(const Selector& selector) {
    std::uint32_t s = 0;
    for (const auto& c : selector) {
        if (c.id) s += 1u << 20;
        s += (1u << 10) * static_cast<std::uint32_t>(c.classes.size() + c.attribute_tests.size() +
                                                     c.pseudo_classes.size());
        if (c.tag) s += 1;
    }
    return s;
}

bool has_pseudo_class(const Selector& selector) {
    return std::any_of(selector.begin(), selector.end(),
                       [](const auto& c) { return !c.pseudo_classes.empty(); });
}

bool write_scoped_selector(const Selector& selector, ColorScheme scheme, std::string& out) {
    std::span<const CompoundSelector> rest(selector);
    if (!rest.empty() && is_bare(rest.front(), "html")) {
        rest = rest.subspan(1);
        if (rest.empty()) return false;
    }
    bool at_body = false;
    if (!rest.empty() && is_bare(rest.front(), "body")) {
        rest = rest.subspan(1);
        at_body = true;
    }
    if (!std::all_of(rest.begin(), rest.end(), can_write)) return false;

    if (scheme == ColorScheme::Light) out += "html:not(.fm-dark) ";
    if (scheme == ColorScheme::Dark) out += "html.fm-dark ";
    out += "body.fm-mail";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const CompoundSelector& c = rest[i];
        if (i == 0 && !at_body)
            out.push_back(' ');
        else
            out.push_back(c.combinator == Combinator::Child ? '>' : ' ');
        if (c.tag) out += *c.tag;
        for (const auto& cls : c.classes) {
            out += ".fm-c-";
            out += cls;
        }
        if (c.id) {
            out += ".fm-i-";
            out += *c.id;
        }
        if (!c.tag && c.classes.empty() && !c.id && c.attribute_tests.empty()) out.push_back('*');
        for (const auto& a : c.attribute_tests) {
            if (a.name == "id" && a.value) {
                out += ".fm-i-";
                out += *a.value;
            } else if (a.name == "class" && a.value) {
                out += ".fm-c-";
                out += *a.value;
            } else {
                out.push_back('[');
                out += a.name;
                if (a.value) {
                    out += "=\"";
                    write_attribute_value(*a.value, out);
                    out.push_back('"');
                }
                out.push_back(']');
            }
        }
        for (const auto p : c.pseudo_classes) out += pseudo_class_text(p);
    }
    return true;
}

std::uint64_t element_name_bits(const ElementView& element) {
    std::uint64_t bits = kNameBitsComputed | name_bit(NameKind::Tag, element.tag);
    if (element.id) bits |= name_bit(NameKind::Id, *element.id);
    for (const auto cls : element.classes) bits |= name_bit(NameKind::Class, cls);
    return bits;
}

void summarise_last_element(std::span<ElementView> chain) {
    if (chain.empty()) return;
    ElementView& element = chain.back();
    element.name_bits = element_name_bits(element);
    element.ancestors_summarised = true;
    if (chain.size() < 2) return;
    const ElementView& parent = chain[chain.size() - 2];
    element.ancestors_summarised = parent.ancestors_summarised;
    element.ancestor_names = parent.ancestor_names;
    add_name(element.ancestor_names, NameKind::Tag, parent.tag);
    if (parent.id) add_name(element.ancestor_names, NameKind::Id, *parent.id);
    for (const auto cls : parent.classes) add_name(element.ancestor_names, NameKind::Class, cls);
    element.ancestor_attributes = parent.ancestor_attributes + parent.attributes.size();
}

CompoundResult compound_matches(const CompoundSelector& compound, const ElementView& element,
                                std::uint64_t& budget) {
    const auto saturating_add = [](std::uint64_t a, std::uint64_t b) {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    };
    const std::uint64_t tests = compound.attribute_tests.size();
    const std::uint64_t attributes = element.attributes.size();
    const std::uint64_t attribute_cost =
        attributes != 0 && tests > UINT64_MAX / attributes ? UINT64_MAX : tests * attributes;
    budget = saturating_add(budget, saturating_add(compound.classes.size(), attribute_cost));
    if (budget > kStyleWorkBudget) return CompoundResult::BudgetExhausted;

    // A name the compound needs is surely missing: no need to compare.
    if ((element.name_bits & kNameBitsComputed) != 0 &&
        (compound.name_bits & ~element.name_bits) != 0)
        return CompoundResult::NoMatch;
    if (compound.tag && *compound.tag != element.tag) return CompoundResult::NoMatch;
    if (compound.id && (!element.id || *compound.id != *element.id)) return CompoundResult::NoMatch;
    for (const auto& cls : compound.classes)
        if (!std::binary_search(element.classes.begin(), element.classes.end(),
                                std::string_view(cls)))
            return CompoundResult::NoMatch;
    for (const auto& test : compound.attribute_tests) {
        const bool found = std::any_of(element.attributes.begin(), element.attributes.end(),
                                       [&](const ElementAttribute& a) {
                                           return fm::text::iequals(a.name, test.name) &&
                                                  (!test.value || a.value == *test.value);
                                       });
        if (!found) return CompoundResult::NoMatch;
    }
    return CompoundResult::Match;
}

}  // namespace fm::mime::stylesheet

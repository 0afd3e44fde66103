#include "mime/style_index.h"

#include <algorithm>

#include "base/text.h"
#include "css/rules.h"
#include "mime/stylesheet.h"

namespace fm::mime::stylesheet {
namespace {

bool is_bare_body(const Selector& s) {
    if (s.size() != 1) return false;
    const CompoundSelector& c = s.front();
    return c.tag == "body" && !c.id && c.classes.empty() && c.attribute_tests.empty() &&
           c.pseudo_classes.empty();
}

// The source text of the rest of a block, leaving the parser where it was.
std::string_view block_text(css::Parser& block) {
    const css::ParserState start = block.state();
    const std::size_t from = block.position();
    while (block.next_including_whitespace_and_comments()) {
    }
    const std::size_t to = block.position();
    block.reset(start);
    return block.slice(from, to);
}

void file_selector(StyleIndex& index, Selector selector, std::uint32_t rule_index) {
    const auto selector_index = static_cast<std::uint32_t>(index.selectors.size());
    for (const auto& c : selector) {
        if (!c.attribute_tests.empty()) index.any_attribute_tests = true;
        if (!c.classes.empty()) index.any_class_tests = true;
    }
    const CompoundSelector& subject = selector.back();
    if (subject.id)
        index.by_id[*subject.id].push_back(selector_index);
    else if (!subject.classes.empty())
        index.by_class[subject.classes.front()].push_back(selector_index);
    else if (subject.tag)
        index.by_tag[*subject.tag].push_back(selector_index);
    else
        index.universal.push_back(selector_index);
    const std::uint32_t spec = specificity(selector);
    index.selectors.push_back({std::move(selector), rule_index, selector_index, spec});
}

void record_names(StyleIndex& index, const Selector& selector) {
    for (const auto& c : selector) {
        for (const auto& cls : c.classes) index.kept_classes.emplace(cls);
        if (c.id) index.kept_ids.emplace(*c.id);
        for (const auto& a : c.attribute_tests) {
            if (!a.value) continue;
            if (a.name == "class") index.kept_classes.emplace(*a.value);
            if (a.name == "id") index.kept_ids.emplace(*a.value);
        }
    }
}

// The rule-list handler: the index and the media condition of the block
// being read (none at the top level).
class RuleListHandler {
  public:
    RuleListHandler(StyleIndex& index, std::shared_ptr<const MediaCondition> condition, bool nested)
        : index_(index), condition_(std::move(condition)), nested_(nested) {}

    std::optional<std::vector<Selector>> qualified_rule_prelude(css::Parser& prelude) {
        if (index_.overflow) return std::nullopt;
        return parse_selector_list(prelude);
    }

    void qualified_rule_block(std::vector<Selector>& selectors, css::Parser& block) {
        parse_rule_block(index_, condition_, std::move(selectors), block);
    }

    std::optional<MediaListResult> at_rule_prelude(std::string_view name, css::Parser& prelude) {
        if (index_.overflow || nested_ || !fm::text::iequals(name, "media")) return std::nullopt;
        MediaListResult media = parse_media_list(prelude);
        if (media.kind == MediaListResult::Kind::Never) return std::nullopt;
        if (media.kind == MediaListResult::Kind::Conditional && !index_.keep_rules)
            return std::nullopt;
        return media;
    }

    void at_rule_block(MediaListResult& media, css::Parser& block) {
        RuleListHandler inner(index_, media.condition, true);
        css::parse_rule_list(block, inner, css::RuleListKind::Nested);
    }

    void at_rule_without_block(MediaListResult&) {}

    // After an overflow the index is discarded: the rest of the sheet is not read.
    bool finished() const { return index_.overflow; }

  private:
    StyleIndex& index_;
    std::shared_ptr<const MediaCondition> condition_;
    bool nested_;
};

}  // namespace

void parse_rule_list(StyleIndex& index, std::string_view sheet) {
    css::Parser input(sheet, css::kDefaultNestingLimit);
    RuleListHandler handler(index, nullptr, false);
    css::parse_rule_list(input, handler, css::RuleListKind::TopLevel);
}

void parse_rule_block(StyleIndex& index, const std::shared_ptr<const MediaCondition>& media,
                      std::vector<Selector> selectors, css::Parser& block) {
    if (index.overflow) return;
    // A kept rule costs at least one selector's 64 bytes and a byte of text.
    const bool room_to_keep =
        index.keep_rules && index.kept_size + kKeptSelectorCost + 1 <= kKeptRulesBudget;
    if (media) {
        if (room_to_keep) keep_rule(index, media, std::move(selectors), block_text(block));
        return;
    }
    std::vector<Selector> inlinable;
    std::vector<Selector> with_pseudo;
    for (auto& s : selectors)
        (has_pseudo_class(s) ? with_pseudo : inlinable).push_back(std::move(s));
    if (!with_pseudo.empty() && room_to_keep)
        keep_rule(index, nullptr, std::move(with_pseudo), block_text(block));
    if (inlinable.empty()) return;

    DeclarationLists declarations = read_declarations(block);
    if (declarations.normal.empty() && declarations.important.empty()) return;
    if (index.rules.size() > kMaxRules ||
        index.selectors.size() + inlinable.size() > kMaxSelectors) {
        index.overflow = true;
        return;
    }
    const auto rule_index = static_cast<std::uint32_t>(index.rules.size());
    index.rules.push_back({std::move(declarations.normal), std::move(declarations.important)});
    for (auto& s : inlinable) file_selector(index, std::move(s), rule_index);
}

void keep_rule(StyleIndex& index, const std::shared_ptr<const MediaCondition>& condition,
               std::vector<Selector> selectors, std::string_view declarations) {
    // A selector is charged at least 64 bytes, and its written length (with
    // the comma after it) when that is more: a few long selectors must not
    // carry a sheet far past the budget. The scheme only adds a prefix, so
    // writing with it accepts exactly what writing without it would.
    const ColorScheme scheme = condition ? condition->scheme : ColorScheme::Any;
    std::vector<Selector> kept;
    std::uint64_t selector_cost = 0;
    std::string scratch;
    for (auto& s : selectors) {
        scratch.clear();
        if (!write_scoped_selector(s, scheme, scratch)) continue;
        selector_cost += std::max<std::uint64_t>(kKeptSelectorCost, scratch.size() + 1);
        kept.push_back(std::move(s));
    }
    if (kept.empty()) return;
    // The declarations add at least one byte: a rule that cannot fit is
    // refused before they are read.
    if (index.kept_size + selector_cost + 1 > kKeptRulesBudget) return;
    // Under a media condition a rule for the body itself must beat the
    // body's own style attribute, which the inlining pass leaves in place.
    const bool all_important = condition && std::all_of(kept.begin(), kept.end(), is_bare_body);

    std::string text;
    css::Parser input(declarations, css::kDefaultNestingLimit);
    for_each_kept_declaration(input, {}, [&](std::string_view name, std::string_view value) {
        const auto [v, important] = strip_important(value);
        text += name;
        text.push_back(':');
        // A quoted font family may hold "<"; the sheet goes into a <style>
        // element, where "</style>" would end it.
        for (const char c : v) {
            if (c == '<')
                text += "\\3c ";
            else
                text.push_back(c);
        }
        if (important || all_important) text += "!important";
        text.push_back(';');
    });
    if (text.empty()) return;

    const std::uint64_t size = index.kept_size + selector_cost + text.size();
    if (size > kKeptRulesBudget) return;
    index.kept_size = size;
    for (const auto& s : kept) record_names(index, s);
    index.kept_rules.push_back({std::move(kept), std::move(text), condition});
}

KeptSheet write_kept_sheet(const StyleIndex& index) {
    KeptSheet out;
    const MediaCondition* open = nullptr;
    const auto close = [&] {
        if (open && !open->text.empty()) out.css.push_back('}');
    };
    for (const auto& rule : index.kept_rules) {
        const MediaCondition* condition = rule.condition.get();
        if (condition != open) {
            close();
            if (condition && !condition->text.empty()) {
                out.css += "@media ";
                out.css += condition->text;
                out.css.push_back('{');
            }
            open = condition;
        }
        const ColorScheme scheme = condition ? condition->scheme : ColorScheme::Any;
        if (scheme == ColorScheme::Dark) out.has_dark_rules = true;
        for (std::size_t i = 0; i < rule.selectors.size(); ++i) {
            if (i) out.css.push_back(',');
            write_scoped_selector(rule.selectors[i], scheme, out.css);
        }
        out.css.push_back('{');
        out.css += rule.text;
        out.css.push_back('}');
    }
    close();
    return out;
}

}  // namespace fm::mime::stylesheet

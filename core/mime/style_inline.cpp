#include "mime/style_inline.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "base/keyed_hash.h"
#include "base/text.h"
#include "mime/stylesheet.h"

namespace fm::mime::stylesheet {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// Adds one unit of work; false once the budget is exceeded.
bool step(std::uint64_t& budget) {
    budget = saturating_add(budget, 1);
    return budget <= kStyleWorkBudget;
}

bool is_ascii_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

// ---- Matching ----

void sort_class_names(std::vector<std::string_view>& names) {
    if (names.size() < 2) return;
    std::sort(names.begin(), names.end());  // string_view compares bytes as unsigned
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

void order_matches(std::vector<StyleMatch>& matches) {
    if (matches.size() < 2) return;
    std::sort(matches.begin(), matches.end(), [](const StyleMatch& a, const StyleMatch& b) {
        if (a.rule_index != b.rule_index) return a.rule_index < b.rule_index;
        if (a.specificity != b.specificity) return a.specificity > b.specificity;
        return a.selector_index > b.selector_index;
    });
    matches.erase(std::unique(matches.begin(), matches.end(),
                              [](const StyleMatch& a, const StyleMatch& b) {
                                  return a.rule_index == b.rule_index;
                              }),
                  matches.end());
    if (matches.size() < 2) return;
    std::sort(matches.begin(), matches.end(), [](const StyleMatch& a, const StyleMatch& b) {
        if (a.specificity != b.specificity) return a.specificity < b.specificity;
        if (a.selector_index != b.selector_index) return a.selector_index < b.selector_index;
        return a.rule_index < b.rule_index;
    });
}

CompoundResult match_ancestors(std::span<const CompoundSelector> compounds, std::size_t i,
                               std::span<const ElementView> chain, std::size_t p,
                               std::uint64_t& budget) {
    if (i == 0) return CompoundResult::Match;
    while (compounds[i].combinator == Combinator::Child) {
        if (p == 0) return CompoundResult::NoMatch;
        if (!step(budget)) return CompoundResult::BudgetExhausted;
        const CompoundResult r = compound_matches(compounds[i - 1], chain[p - 1], budget);
        if (r != CompoundResult::Match) return r;
        --i;
        --p;
        if (i == 0) return CompoundResult::Match;
    }
    if (p == 0) return CompoundResult::NoMatch;
    if (!step(budget)) return CompoundResult::BudgetExhausted;
    const std::size_t j = i - 1;
    if (const ElementView& here = chain[p];
        here.ancestors_summarised && !here.ancestor_names.contains(compounds[j].names)) {
        // No ancestor has every name the compound needs: the search below
        // would test each of the p ancestors, match none and stop. Charge
        // exactly what it would have charged.
        const CompoundSelector& c = compounds[j];
        const std::uint64_t tests =
            saturating_add(saturating_mul(p, c.classes.size()),
                           saturating_mul(c.attribute_tests.size(), here.ancestor_attributes));
        budget = saturating_add(budget, saturating_add(tests, p - 1));
        return budget > kStyleWorkBudget ? CompoundResult::BudgetExhausted
                                         : CompoundResult::NoMatch;
    }
    for (std::size_t q = p - 1;; --q) {
        const CompoundResult r = compound_matches(compounds[j], chain[q], budget);
        if (r == CompoundResult::BudgetExhausted) return r;
        if (r == CompoundResult::Match) {
            const CompoundResult rest = match_ancestors(compounds, j, chain, q, budget);
            if (rest != CompoundResult::NoMatch) return rest;
            // The nearest match of a compound reached only through descendant
            // combinators has the most ancestors: a farther one cannot do better.
            if (q == 0 || compounds[j].descendant_chain) return CompoundResult::NoMatch;
        } else if (q == 0) {
            return CompoundResult::NoMatch;
        }
        if (!step(budget)) return CompoundResult::BudgetExhausted;
    }
}

bool match_rule_list(const StyleIndex& index, std::span<const std::uint32_t> candidates,
                     std::span<const ElementView> chain, std::vector<StyleMatch>& matches,
                     std::uint64_t& budget) {
    for (const std::uint32_t c : candidates) {
        if (!step(budget)) return true;
        const SelectorEntry& entry = index.selectors[c];
        const std::span<const CompoundSelector> compounds(entry.compounds);
        CompoundResult r = compound_matches(compounds.back(), chain.back(), budget);
        if (r == CompoundResult::BudgetExhausted) return true;
        if (r != CompoundResult::Match) continue;
        r = match_ancestors(compounds, compounds.size() - 1, chain, chain.size() - 1, budget);
        if (r == CompoundResult::BudgetExhausted) return true;
        if (r == CompoundResult::Match)
            matches.push_back({entry.specificity, entry.selector_index, entry.rule_index});
    }
    return false;
}

bool matching_rules(const StyleIndex& index, std::span<const ElementView> chain,
                    std::span<const std::string_view> class_names, std::vector<StyleMatch>& matches,
                    std::uint64_t& budget) {
    matches.clear();
    const ElementView& element = chain.back();
    const auto bucket = [&](const NameIndex& map, std::string_view name) -> bool {
        const auto it = map.find(name);
        return it != map.end() && match_rule_list(index, it->second, chain, matches, budget);
    };
    if (element.id && !index.by_id.empty() && bucket(index.by_id, *element.id)) return true;
    if (!index.by_class.empty())
        for (const auto name : class_names)
            if (bucket(index.by_class, name)) return true;
    if (!index.by_tag.empty() && bucket(index.by_tag, element.tag)) return true;
    if (match_rule_list(index, index.universal, chain, matches, budget)) return true;
    order_matches(matches);
    return false;
}

std::optional<std::vector<const Declaration*>> collect_declarations(
    const StyleIndex& index, std::span<const StyleMatch> matches,
    std::span<const Declaration> inline_normal, std::span<const Declaration> inline_important,
    std::uint64_t& budget) {
    std::vector<const Declaration*> out;
    const auto take = [&](bool important) {
        for (const StyleMatch& m : matches) {
            const StyleRule& rule = index.rules[m.rule_index];
            const auto& list = important ? rule.important : rule.normal;
            budget = saturating_add(budget, list.size());
            if (budget > kStyleWorkBudget) return false;
            for (const auto& d : list) out.push_back(&d);
        }
        return true;
    };
    if (!take(false)) return std::nullopt;
    for (const auto& d : inline_normal) out.push_back(&d);
    if (!take(true)) return std::nullopt;
    for (const auto& d : inline_important) out.push_back(&d);
    return out;
}

// ---- Tags ----

std::vector<TagAttribute> parse_tag_attributes(std::string_view s) {
    std::vector<TagAttribute> out;
    std::size_t i = 0;
    const auto skip_white = [&] {
        while (i < s.size() && is_ascii_white(s[i])) ++i;
    };
    for (;;) {
        while (i < s.size() && (is_ascii_white(s[i]) || s[i] == '/')) ++i;
        if (i >= s.size()) break;
        TagAttribute a;
        a.start = i;
        while (i < s.size() && !is_ascii_white(s[i]) && s[i] != '/' && s[i] != '=') ++i;
        a.name = s.substr(a.start, i - a.start);
        const std::size_t name_end = i;
        skip_white();
        if (i >= s.size() || s[i] != '=') {
            i = name_end;
            a.end = name_end;
            if (a.name.empty()) {
                ++i;  // a lone "=" cannot start a name; never loop on it
                continue;
            }
            out.push_back(a);
            continue;
        }
        ++i;
        skip_white();
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            const char quote = s[i];
            const std::size_t close = s.find(quote, i + 1);
            const std::size_t end = close == std::string_view::npos ? s.size() : close;
            a.value = s.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? s.size() : close + 1;
        } else {
            const std::size_t start = i;
            while (i < s.size() && !is_ascii_white(s[i])) ++i;
            a.value = s.substr(start, i - start);
        }
        a.end = i;
        out.push_back(a);
    }
    return out;
}

namespace {
// The bytes write_style_attribute looks at: " & < > and the lead byte of U+00A0.
constexpr auto kAttributeSpecial = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'"', '&', '<', '>', '\xC2'}) table[c] = true;
    return table;
}();
}  // namespace

void write_style_attribute(std::string& out, std::string_view style) {
    if (style.empty()) return;
    out += " style=\"";
    std::size_t copied = 0;
    for (std::size_t i = 0; i < style.size(); ++i) {
        if (!kAttributeSpecial[static_cast<unsigned char>(style[i])]) continue;
        std::string_view entity;
        switch (style[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:  // 0xC2: U+00A0 when followed by 0xA0
                if (i + 1 >= style.size() || style[i + 1] != '\xA0') continue;
                entity = "&nbsp;";
        }
        out.append(style.substr(copied, i - copied));
        out += entity;
        copied = i + (entity == "&nbsp;" ? 2 : 1);
    }
    out.append(style.substr(copied));
    out.push_back('"');
}

// ---- The pass ----

namespace {

bool is_marker_class(std::string_view tag, std::string_view name) {
    static constexpr std::array<std::string_view, 3> kBlockquote = {
        "protonmail_quote", "feldmirran_quote", "gmail_quote"};
    static constexpr std::array<std::string_view, 10> kDiv = {"signature",
                                                              "gmail_attr",
                                                              "gmail_quote",
                                                              "yahoo_quoted",
                                                              "moz-signature",
                                                              "gmail_signature",
                                                              "moz-cite-prefix",
                                                              "protonmail_quote",
                                                              "moz-forward-container",
                                                              "protonmail_signature_block"};
    const auto in = [&](const auto& list) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (tag == "blockquote") return in(kBlockquote);
    if (tag == "div") return in(kDiv);
    if (tag == "pre") return name == "moz-signature";
    return false;
}

bool is_void_element(std::string_view tag) {
    static constexpr std::array<std::string_view, 15> kVoid = {
        "area",   "base", "br",   "col",   "embed",  "hr",    "img", "input",
        "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(kVoid.begin(), kVoid.end(), tag) != kVoid.end();
}

// Calls f(piece) for each piece of `text` between ASCII white space.
template <class F>
void for_each_piece(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_white(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_ascii_white(text[i])) ++i;
        if (i > start) f(text.substr(start, i - start));
    }
}

// One open element of the walk. Views point into its own strings, so the
// records live in a deque, which never moves them.
struct StyledElement {
    std::string_view tag;
    std::optional<std::string> id;
    std::string class_text;
    std::vector<std::string_view> classes;      // sorted, each once
    std::vector<std::string_view> class_order;  // attribute order
    std::vector<std::string> attribute_values;
    std::vector<ElementAttribute> attributes;
};

constexpr std::size_t kCacheEntries = 2048;
constexpr std::size_t kCacheKeyLimit = 4096;

using TextCache = std::unordered_map<std::string, std::string, KeyedHash, std::equal_to<>>;

class InlinePass {
  public:
    InlinePass(std::string_view html, const StyleIndex* index)
        : html_(html),
          index_(index),
          growth_limit_(
              std::max<std::uint64_t>(1'048'576, 2 * static_cast<std::uint64_t>(html.size()))) {}

    std::optional<InlineResult> run() {
        InlineResult result;
        out_.reserve(html_.size() + html_.size() / 8);
        if (index_ && !start(result.body_style)) return std::nullopt;
        TagCursor cursor(html_);
        std::size_t copied = 0;
        for (;;) {
            const TagItem item = next_tag(cursor);
            if (item.kind == TagItem::Kind::End) break;
            if (item.kind == TagItem::Kind::StyleElement) {
                out_.append(html_.substr(copied, item.start - copied));
                copied = item.end;
                continue;
            }
            if (item.kind == TagItem::Kind::EndTag) {
                if (index_) close_element(item.name);
                continue;  // copied with the text
            }
            out_.append(html_.substr(copied, item.start - copied));
            copied = item.end;
            if (!start_tag(item)) return std::nullopt;
        }
        out_.append(html_.substr(copied));
        result.html = std::move(out_);
        return result;
    }

  private:
    // The synthetic html and body elements and the body style.
    bool start(std::string& body_style) {
        for (const std::string_view tag : {"html", "body"}) {
            StyledElement& e = stack_.emplace_back();
            e.tag = tag;
            chain_.push_back({tag, std::nullopt, {}, {}});
            summarise_last_element(chain_);
        }
        std::vector<StyleMatch> html_matches;
        std::vector<StyleMatch> body_matches;
        if (matching_rules(*index_, std::span(chain_).first(1), {}, html_matches, budget_) ||
            matching_rules(*index_, chain_, {}, body_matches, budget_))
            return false;
        if (html_matches.empty() && body_matches.empty()) return true;
        const auto reduced = [&](const std::vector<StyleMatch>& matches)
            -> std::optional<std::vector<const Declaration*>> {
            const auto all = collect_declarations(*index_, matches, {}, {}, budget_);
            if (!all) return std::nullopt;
            return cascade_declarations(*all, kBodyStyleLimit);
        };
        auto html_list = reduced(html_matches);
        const auto body_list = reduced(body_matches);
        if (!html_list || !body_list) return false;
        html_list->insert(html_list->end(), body_list->begin(), body_list->end());
        const auto both = cascade_declarations(*html_list, kBodyStyleLimit);
        if (!both) return false;
        body_style = filter_declarations(join_declarations(*both));
        return true;
    }

    // Without an open element of that name the end tag changes nothing; the
    // count spares the search, and a found element's search is paid for by
    // the elements it pops, so hostile runs of stray end tags stay linear.
    void close_element(std::string_view name) {
        const auto open = open_names_.find(name);
        if (open == open_names_.end() || open->second == 0) return;
        for (std::size_t k = stack_.size(); k > 2; --k) {
            if (stack_[k - 1].tag != name) continue;
            while (stack_.size() >= k) pop();
            return;
        }
    }

    void pop() {
        if (const auto open = open_names_.find(stack_.back().tag); open != open_names_.end())
            --open->second;
        stack_.pop_back();
        chain_.pop_back();
    }

    bool start_tag(const TagItem& item) {
        const std::string_view tag = item.name;
        const auto attributes = parse_tag_attributes(item.attributes);
        const TagAttribute* id = nullptr;
        const TagAttribute* cls = nullptr;
        const TagAttribute* style = nullptr;
        for (const auto& a : attributes) {
            if (a.name == "id") id = &a;
            if (a.name == "class") cls = &a;
            if (a.name == "style") style = &a;
        }

        // Classes that still mean something: markers, then prefixed names.
        std::string classes;
        bool every_piece_kept = true;
        std::size_t pieces = 0;
        if (cls && cls->value) {
            for_each_piece(*cls->value, [&](std::string_view piece) {
                ++pieces;
                std::string storage;
                if (is_marker_class(tag, decode_style_entities(piece, storage))) {
                    if (!classes.empty()) classes.push_back(' ');
                    classes += piece;
                } else {
                    every_piece_kept = false;
                }
            });
        }
        std::string decoded_class_storage;
        const std::string_view decoded_class =
            cls && cls->value ? decode_style_entities(*cls->value, decoded_class_storage)
                              : std::string_view{};
        std::string decoded_id_storage;
        const std::optional<std::string_view> decoded_id =
            id && id->value ? std::optional(decode_style_entities(*id->value, decoded_id_storage))
                            : std::nullopt;
        bool prefixed = false;
        if (index_ && (!index_->kept_classes.empty() || !index_->kept_ids.empty())) {
            // Each name once, in attribute order; a set, since a hostile
            // attribute may repeat thousands of kept names.
            std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> added;
            for_each_piece(decoded_class, [&](std::string_view name) {
                if (!index_->kept_classes.contains(name)) return;
                if (!added.insert(name).second) return;
                if (!classes.empty()) classes.push_back(' ');
                classes += "fm-c-";
                classes += name;
                prefixed = true;
            });
            if (decoded_id && index_->kept_ids.contains(*decoded_id)) {
                if (!classes.empty()) classes.push_back(' ');
                classes += "fm-i-";
                classes += *decoded_id;
                prefixed = true;
            }
        }
        const bool class_unchanged =
            !prefixed && (!cls || !cls->value || (pieces > 0 && every_piece_kept));

        std::optional<std::string> new_style;
        if (index_ && !style_element(tag, attributes, decoded_class, decoded_id, style, new_style))
            return false;

        if (class_unchanged && !id && !new_style) {
            out_.append(html_.substr(item.start, item.end - item.start));
            return true;
        }
        out_.push_back('<');
        out_ += tag;
        bool wrote_style = false;
        bool wrote_class = false;
        for (const auto& a : attributes) {
            if (a.name == "id") continue;
            if (a.name == "class" && !class_unchanged) {
                if (&a == cls && !classes.empty()) {
                    out_ += " class=\"";
                    out_ += classes;
                    out_.push_back('"');
                }
                wrote_class = true;
                continue;
            }
            if (a.name == "style" && new_style) {
                if (&a == style) write_style_attribute(out_, *new_style);
                wrote_style = true;
                continue;
            }
            out_.push_back(' ');
            out_ += item.attributes.substr(a.start, a.end - a.start);
        }
        if (new_style && !wrote_style) write_style_attribute(out_, *new_style);
        if (!class_unchanged && !wrote_class && !classes.empty()) {
            out_ += " class=\"";
            out_ += classes;
            out_.push_back('"');
        }
        out_.push_back('>');
        return true;
    }

    // Pushes and matches the element; sets `new_style` when rules matched.
    bool style_element(std::string_view tag, const std::vector<TagAttribute>& attributes,
                       std::string_view decoded_class, std::optional<std::string_view> decoded_id,
                       const TagAttribute* style, std::optional<std::string>& new_style) {
        StyledElement& e = stack_.emplace_back();
        e.tag = tag;
        ++open_names_[tag];
        if (decoded_id) e.id = std::string(*decoded_id);
        if (index_->any_class_tests) {
            budget_ = saturating_add(budget_, decoded_class.size());
            if (budget_ > kStyleWorkBudget) return false;
            e.class_text = std::string(decoded_class);
            for_each_piece(e.class_text,
                           [&](std::string_view name) { e.class_order.push_back(name); });
            e.classes = e.class_order;
            sort_class_names(e.classes);
        }
        if (index_->any_attribute_tests) {
            e.attribute_values.reserve(attributes.size());
            for (const auto& a : attributes) {
                std::string storage;
                e.attribute_values.emplace_back(a.value ? decode_style_entities(*a.value, storage)
                                                        : std::string_view{});
            }
            for (std::size_t k = 0; k < attributes.size(); ++k)
                e.attributes.push_back({attributes[k].name, e.attribute_values[k]});
        }
        chain_.push_back({e.tag, e.id ? std::optional<std::string_view>(*e.id) : std::nullopt,
                          e.classes, e.attributes});
        summarise_last_element(chain_);
        const bool exhausted =
            !step(budget_) || matching_rules(*index_, chain_, e.class_order, matches_, budget_);
        if (is_void_element(tag)) pop();
        if (exhausted) return false;
        if (matches_.empty()) return true;

        const std::string_view written = style && style->value ? *style->value : std::string_view{};
        std::string decoded_storage;
        const std::string_view decoded_style = decode_style_entities(written, decoded_storage);

        std::string key;
        const auto put32 = [&](std::uint32_t v) {
            key.append(reinterpret_cast<const char*>(&v), 4);
        };
        put32(static_cast<std::uint32_t>(matches_.size()));
        for (const auto& m : matches_) put32(m.rule_index);
        key += decoded_style;
        const bool cacheable = key.size() <= kCacheKeyLimit;

        std::string final_style;
        if (const auto hit = cacheable ? style_cache_.find(key) : style_cache_.end();
            hit != style_cache_.end()) {
            final_style = hit->second;
        } else {
            const DeclarationLists own = read_declarations(decoded_style);
            const auto collected =
                collect_declarations(*index_, matches_, own.normal, own.important, budget_);
            if (!collected) return false;
            const std::uint64_t room = growth_limit_ > growth_ ? growth_limit_ - growth_ : 0;
            const auto reduced =
                cascade_declarations(*collected, saturating_add(written.size(), room));
            if (!reduced) return false;
            const std::string joined = join_declarations(*reduced);
            if (joined.size() > kCacheKeyLimit) {
                final_style = filter_declarations(joined);
            } else if (const auto f = filter_cache_.find(joined); f != filter_cache_.end()) {
                final_style = f->second;
            } else {
                final_style = filter_declarations(joined);
                if (filter_cache_.size() < kCacheEntries)
                    filter_cache_.emplace(joined, final_style);
            }
            if (cacheable && style_cache_.size() < kCacheEntries)
                style_cache_.emplace(std::move(key), final_style);
        }
        if (final_style.size() > written.size()) {
            growth_ = saturating_add(growth_, final_style.size() - written.size());
            if (growth_ > growth_limit_) return false;
        }
        new_style = std::move(final_style);
        return true;
    }

    std::string_view html_;
    const StyleIndex* index_;
    std::string out_;
    std::uint64_t budget_ = 0;
    std::uint64_t growth_ = 0;
    std::uint64_t growth_limit_;
    std::deque<StyledElement> stack_;
    // Open elements by tag name (the two synthetic ones not counted).
    std::unordered_map<std::string_view, std::uint32_t, KeyedHash, std::equal_to<>> open_names_;
    std::vector<ElementView> chain_;
    std::vector<StyleMatch> matches_;
    TextCache style_cache_;
    TextCache filter_cache_;
};

}  // namespace

std::optional<InlineResult> inline_styles(std::string_view html, const StyleIndex* index) {
    return InlinePass(html, index).run();
}

std::string remove_url_contents(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = css.find('(', pos);
        if (open == std::string_view::npos) break;
        pos = open + 1;
        if (open < 3 || !fm::text::iequals(css.substr(open - 3, 3), "url")) continue;
        std::size_t i = open + 1;
        while (i < css.size() && is_ascii_white(css[i])) ++i;
        if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
            const std::size_t close_quote = css.find(css[i], i + 1);
            i = close_quote == std::string_view::npos ? css.size() : close_quote;
        }
        const std::size_t close = i < css.size() ? css.find(')', i) : std::string_view::npos;
        out.append(css.substr(copied, open + 1 - copied));
        if (close == std::string_view::npos) {
            copied = css.size();
            break;
        }
        copied = close;  // the ")" stays
        pos = close + 1;
    }
    out.append(css.substr(copied));
    return out;
}

InlineResult apply_document_styles(std::string_view html, bool keep_rules) {
    // Gather the taking-part <style> elements.
    std::vector<std::string> blocks;
    std::size_t gathered = 0;
    TagCursor cursor(html);
    for (;;) {
        const TagItem item = next_tag(cursor);
        if (item.kind == TagItem::Kind::End) break;
        if (item.kind != TagItem::Kind::StyleElement) continue;
        const std::string_view content =
            html.substr(item.content_start, item.content_end - item.content_start);
        const auto attributes = parse_tag_attributes(item.attributes);
        const auto media = std::find_if(attributes.begin(), attributes.end(),
                                        [](const TagAttribute& a) { return a.name == "media"; });
        if (media == attributes.end() || !media->value) {
            blocks.emplace_back(content);
        } else {
            std::string storage;
            const std::string_view value =
                fm::text::trim(decode_style_entities(*media->value, storage));
            if (value.empty()) {
                blocks.emplace_back(content);
            } else if (value.size() > kMediaAttributeLimit ||
                       value.find_first_of(";{}\"'/\\") != std::string_view::npos) {
                continue;
            } else {
                const MediaListResult m = parse_media_list(value);
                if (m.kind == MediaListResult::Kind::Never) continue;
                if (m.kind == MediaListResult::Kind::Unconditional)
                    blocks.emplace_back(content);
                else
                    blocks.push_back("@media " + std::string(value) + "{" + std::string(content) +
                                     "}");
            }
        }
        gathered += blocks.back().size();
    }

    std::optional<StyleIndex> index;
    if (gathered > kGatheredStyleLimit) {
        gathered = 0;
        for (auto& b : blocks) {
            b = remove_url_contents(b);
            gathered += b.size();
        }
    }
    if (!blocks.empty() && gathered <= kGatheredStyleLimit) {
        index.emplace();
        index->keep_rules = keep_rules;
        for (const auto& b : blocks) {
            parse_rule_list(*index, b);
            if (index->overflow) break;  // abandoned: later sheets cannot change that
        }
        if (index->overflow || (index->rules.empty() && index->kept_rules.empty())) index.reset();
    }
    if (index) {
        if (auto result = inline_styles(html, &*index)) {
            const KeptSheet sheet = write_kept_sheet(*index);
            result->kept_css = sheet.css;
            result->has_dark_rules = sheet.has_dark_rules;
            return std::move(*result);
        }
    }
    if (auto result = inline_styles(html, nullptr)) return std::move(*result);
    return {};
}

}  // namespace fm::mime::stylesheet

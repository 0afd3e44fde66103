#include "html/sanitizer.h"

#include <algorithm>
#include <utility>

#include "html/parser.h"
#include "html/serializer.h"
#include "url/url.h"

namespace fm::html {

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

const std::vector<std::string>* names_of(const std::vector<TagNames>& table, std::string_view tag) {
    for (const auto& t : table)
        if (t.tag == tag) return &t.names;
    return nullptr;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The class tokens of value that are on the list, in the value's order, each
// once, joined by single spaces.
std::string reduce_classes(std::string_view value, const std::vector<std::string>& allowed) {
    std::string out;
    std::vector<std::string_view> seen;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_ascii_space(value[i])) ++i;
        const std::size_t start = i;
        while (i < value.size() && !is_ascii_space(value[i])) ++i;
        const std::string_view token = value.substr(start, i - start);
        if (token.empty() || !contains(allowed, token)) continue;
        if (std::find(seen.begin(), seen.end(), token) != seen.end()) continue;
        seen.push_back(token);
        if (!out.empty()) out += ' ';
        out += token;
    }
    return out;
}

// The node the walk visits after node and its subtree, without leaving root.
std::uint32_t next_after_subtree(const Dom& dom, std::uint32_t node, std::uint32_t root) {
    while (node != root && node != kNoNode) {
        const Node& n = dom.node(node);
        if (n.next != kNoNode) return n.next;
        node = n.parent;
    }
    return kNoNode;
}

}  // namespace

Expected<Sanitizer> Sanitizer::create(SanitizerConfig config) {
    for (const auto& tag : config.content_removed_tags) {
        if (contains(config.allowed_tags, tag))
            return fail(CoreError::invalid_argument("sanitiser: tag both allowed and removed")
                            .with_param("tag", tag));
        if (names_of(config.tag_attributes, tag))
            return fail(
                CoreError::invalid_argument("sanitiser: removed tag has attributes of its own")
                    .with_param("tag", tag));
    }
    if (!config.allowed_classes.empty() && contains(config.generic_attributes, "class"))
        return fail(CoreError::invalid_argument("sanitiser: class generic beside a class list"));
    if (config.link_rel) {
        const auto* a = names_of(config.tag_attributes, "a");
        if (contains(config.generic_attributes, "rel") || (a && contains(*a, "rel")))
            return fail(CoreError::invalid_argument("sanitiser: rel allowed beside a link rel"));
    }
    return Sanitizer(std::move(config));
}

Sanitizer::Sanitizer(SanitizerConfig config) : config_(std::move(config)) {
    for (const auto& tag : config_.allowed_tags) {
        TagRule& r = rules_[tag];
        r.allowed = true;
        r.attributes = config_.generic_attributes;
        if (const auto* own = names_of(config_.tag_attributes, tag))
            for (const auto& name : *own)
                if (!contains(r.attributes, name)) r.attributes.push_back(name);
        if (const auto* classes = names_of(config_.allowed_classes, tag)) {
            r.classes = *classes;
            if (!contains(r.attributes, "class")) r.attributes.emplace_back("class");
        }
    }
    for (const auto& tag : config_.content_removed_tags) rules_[tag].content_removed = true;
}

const Sanitizer::TagRule* Sanitizer::rule(std::string_view tag) const {
    const auto it = rules_.find(tag);
    return it == rules_.end() ? nullptr : &it->second;
}

bool Sanitizer::url_allowed(std::string_view value) const {
    const auto parsed = url::parse(value);
    return parsed && contains(config_.url_schemes, parsed->scheme);
}

AttributeAction Sanitizer::filter(std::string_view tag, const Attribute& attribute,
                                  FilterCache& cache) const {
    // Values past this size are rare and unlikely to repeat; keeping them
    // would double the memory a hostile document costs.
    constexpr std::size_t kMaxCachedValue = 4096;
    if (attribute.value.size() > kMaxCachedValue ||
        !contains(config_.cached_filter_attributes, attribute.name))
        return config_.attribute_filter(tag, attribute.name, attribute.value);
    cache.key.assign(tag);
    cache.key += '\0';
    cache.key += attribute.name;
    cache.key += '\0';
    cache.key += attribute.value;
    if (const auto it = cache.answers.find(std::string_view(cache.key)); it != cache.answers.end())
        return it->second;
    AttributeAction action = config_.attribute_filter(tag, attribute.name, attribute.value);
    cache.answers.emplace(cache.key, action);
    return action;
}

void Sanitizer::clean_element(Dom& dom, std::uint32_t element, const TagRule& rule,
                              FilterCache& cache) const {
    const std::string_view tag = dom.node(element).name.local;
    const bool link = dom.node(element).name.is_html(TagId::A) && config_.link_rel.has_value();
    auto& attrs = dom.attributes(element);
    std::size_t kept = 0;
    for (auto& a : attrs) {
        if (a.ns != Namespace::None || !contains(rule.attributes, a.name)) continue;
        if ((a.name == "href" || a.name == "src") && !url_allowed(a.value)) continue;
        if (config_.attribute_filter) {
            AttributeAction action = filter(tag, a, cache);
            if (action.kind == AttributeAction::Kind::Drop) continue;
            if (action.kind == AttributeAction::Kind::Replace) a.value = std::move(action.value);
        }
        if (!rule.classes.empty() && a.name == "class") {
            a.value = reduce_classes(a.value, rule.classes);
            if (a.value.empty()) continue;
        }
        if (&attrs[kept] != &a) attrs[kept] = std::move(a);
        ++kept;
    }
    attrs.resize(kept);
    if (link) attrs.push_back({"rel", *config_.link_rel, Namespace::None, {}});
}

void Sanitizer::clean(Dom& dom, std::uint32_t container) const {
    FilterCache cache;
    // Template contents of kept elements are cleaned as trees of their own.
    std::vector<std::uint32_t> containers{container};
    while (!containers.empty()) {
        const std::uint32_t root = containers.back();
        containers.pop_back();
        std::uint32_t n = dom.node(root).first_child;
        while (n != kNoNode) {
            const Node& node = dom.node(n);
            if (node.kind == NodeKind::Text) {
                n = next_after_subtree(dom, n, root);
                continue;
            }
            const TagRule* r = node.kind == NodeKind::Element ? rule(node.name.local) : nullptr;
            if (node.kind != NodeKind::Element || (r && r->content_removed)) {
                // Comments, and anything a fragment should not hold, go too.
                const std::uint32_t next = next_after_subtree(dom, n, root);
                dom.remove_from_parent(n);
                n = next;
            } else if (r && r->allowed && node.name.ns == Namespace::Html) {
                clean_element(dom, n, *r, cache);
                if (node.template_contents != kNoNode) containers.push_back(node.template_contents);
                n = node.first_child != kNoNode ? node.first_child
                                                : next_after_subtree(dom, n, root);
            } else {
                // Foreign elements are never kept: their names would mean
                // other elements once the output is parsed again as HTML.
                const std::uint32_t next = node.first_child != kNoNode
                                               ? node.first_child
                                               : next_after_subtree(dom, n, root);
                dom.unwrap(n);
                n = next;
            }
        }
    }
}

std::string Sanitizer::clean_fragment(std::string_view html) const {
    Dom dom = parse_fragment("div", html);
    const std::uint32_t root = fragment_root(dom);
    if (root == kNoNode) return {};
    clean(dom, root);
    return serialize_children(dom, root);
}

}  // namespace fm::html

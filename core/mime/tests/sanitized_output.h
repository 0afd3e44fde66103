// Checks what the message HTML cleaner wrote, parsed again as a whole
// document by our tree builder (as the message view will parse it): only
// allowed elements (apart from html, head and body) and attributes, every
// href and src one the filter keeps, no comment, a rel on every link.
// Shared by the cleaner's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/parser.h"
#include "html/sanitizer.h"
#include "mime/sanitizer.h"
#include "url/url.h"

namespace fm::mime::testing {

inline bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

inline const std::vector<std::string>* listed_for(const std::vector<fm::html::TagNames>& table,
                                                  std::string_view tag) {
    for (const auto& t : table)
        if (t.tag == tag) return &t.names;
    return nullptr;
}

// The first fault of the output, or none.
inline std::optional<std::string> sanitized_output_fault(const fm::html::Sanitizer& sanitizer,
                                                         std::string_view output) {
    using namespace fm::html;
    const SanitizerConfig& c = sanitizer.config();
    const Dom dom = parse_document(output);
    std::vector<std::uint32_t> stack{dom.root()};
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        const Node& node = dom.node(n);
        for (std::uint32_t ch = node.first_child; ch != kNoNode; ch = dom.node(ch).next)
            stack.push_back(ch);
        if (node.template_contents != kNoNode) stack.push_back(node.template_contents);
        if (node.kind == NodeKind::Comment) return "comment: " + node.data;
        if (node.kind == NodeKind::Doctype) return std::string("doctype");
        if (node.kind != NodeKind::Element) continue;
        const std::string& tag = node.name.local;
        if (node.name.ns != Namespace::Html) return "foreign element: " + tag;
        const bool frame = tag == "html" || tag == "head" || tag == "body";
        if (!frame && !listed(c.allowed_tags, tag)) return "element: " + tag;
        bool has_rel = false;
        for (const auto& a : node.attributes) {
            const std::string where = tag + " " + a.name + "=\"" + a.value + "\"";
            if (a.ns != Namespace::None) return "namespaced attribute: " + where;
            const auto* own = listed_for(c.tag_attributes, tag);
            const auto* classes = listed_for(c.allowed_classes, tag);
            const bool rel = a.name == "rel" && node.name.is_html(TagId::A) && c.link_rel;
            const bool allowed =
                !frame && (listed(c.generic_attributes, a.name) || (own && listed(*own, a.name)) ||
                           (classes && a.name == "class") || rel);
            if (!allowed) return "attribute: " + where;
            if (rel) {
                if (a.value != *c.link_rel) return "rel: " + where;
                has_rel = true;
            }
            if (a.name == "href" || a.name == "src") {
                const auto u = url::parse(a.value);
                if (!u || !listed(c.url_schemes, u->scheme)) return "url: " + where;
            }
            const AttributeAction action = c.attribute_filter(tag, a.name, a.value);
            if (action.kind == AttributeAction::Kind::Drop ||
                (action.kind == AttributeAction::Kind::Replace && action.value != a.value))
                return "filter: " + where;
            if (classes && a.name == "class") {
                std::string_view v = a.value;
                while (!v.empty()) {
                    const std::size_t space = v.find(' ');
                    const std::string_view token = v.substr(0, space);
                    if (!listed(*classes, token)) return "class: " + where;
                    v.remove_prefix(space == std::string_view::npos ? v.size() : space + 1);
                }
            }
        }
        if (node.name.is_html(TagId::A) && c.link_rel && !has_rel) return "a without rel";
    }
    return std::nullopt;
}

}  // namespace fm::mime::testing

// Checks a display document as the message view will read it: parsed again
// as a whole document by our tree builder, only the cleaner's elements plus
// span, only its attributes plus the display writer's own (data-fm-quote,
// data-fm-unsized, data-remote-src), links only to http, https, mailto and
// tel, and with remote loading off nothing that loads from the network (image
// sources only cid: or data:image/, no url( in a style attribute or in the
// kept sheet); the kept sheet holds no "<" and is scoped under body.fm-mail.
// Shared by the conversion's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/parser.h"
#include "html/sanitizer.h"
#include "mime/display.h"
#include "mime/sanitizer.h"

namespace fm::mime::testing {

inline bool contains_ignoring_ascii_case(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
           }) != text.end();
}

inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && contains_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The first fault of a conversion's document, or none.
inline std::optional<std::string> display_output_fault(const scan::HtmlConversion& r, bool message_mode,
                                                       bool load_remote) {
    using namespace fm::html;
    if (r.kept_css) {
        if (r.kept_css->find('<') != std::string::npos) return std::string("< in kept sheet");
        if (contains_ignoring_ascii_case(*r.kept_css, "url(")) return std::string("url( in kept sheet");
        if (r.kept_css->find("body.fm-mail") == std::string::npos) return std::string("unscoped kept sheet");
    }
    if (r.fallback_text) return std::nullopt;  // paragraphs of escaped text
    const bool styled = r.html.find("style=") != std::string::npos;  // either cleaner variant
    const SanitizerConfig& plain = html::sanitizer(message_mode, false).config();
    const SanitizerConfig& with_style = html::sanitizer(message_mode, true).config();
    (void)styled;
    auto listed = [](const std::vector<std::string>& names, std::string_view n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    auto own = [](const SanitizerConfig& c, std::string_view tag, std::string_view n) {
        for (const auto& t : c.tag_attributes)
            if (t.tag == tag) return std::find(t.names.begin(), t.names.end(), n) != t.names.end();
        return false;
    };
    const Dom dom = parse_document(r.html);
    std::vector<std::uint32_t> stack{dom.root()};
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        const Node& node = dom.node(n);
        for (std::uint32_t ch = node.first_child; ch != kNoNode; ch = dom.node(ch).next) stack.push_back(ch);
        if (node.template_contents != kNoNode) stack.push_back(node.template_contents);
        if (node.kind == NodeKind::Comment) return "comment: " + node.data;
        if (node.kind != NodeKind::Element) continue;
        const std::string& tag = node.name.local;
        if (node.name.ns != Namespace::Html) return "foreign element: " + tag;
        const bool frame = tag == "html" || tag == "head" || tag == "body";
        if (tag == "style" || tag == "script") return "element: " + tag;
        if (!frame && tag != "span" && !listed(plain.allowed_tags, tag) && !listed(with_style.allowed_tags, tag))
            return "element: " + tag;
        for (const auto& a : node.attributes) {
            const std::string where = tag + " " + a.name + "=\"" + a.value + "\"";
            if (a.ns != Namespace::None) return "namespaced attribute: " + where;
            const bool writer_own = a.name == "data-fm-quote" || a.name == "data-fm-unsized" ||
                                    (a.name == "data-remote-src" && tag == "img") ||
                                    (a.name == "style" && (tag == "span" || tag == "img"));
            const bool allowed = writer_own || a.name == "class" || (a.name == "rel" && tag == "a") ||
                                 listed(plain.generic_attributes, a.name) ||
                                 listed(with_style.generic_attributes, a.name) || own(plain, tag, a.name) ||
                                 own(with_style, tag, a.name);
            if (frame || !allowed) return "attribute: " + where;
            if (a.name.starts_with("on")) return "handler: " + where;
            if (a.name == "href" && !(starts_with_ignoring_ascii_case(a.value, "http://") ||
                                      starts_with_ignoring_ascii_case(a.value, "https://") ||
                                      starts_with_ignoring_ascii_case(a.value, "mailto:") ||
                                      starts_with_ignoring_ascii_case(a.value, "tel:")))
                return "href: " + where;
            if (a.name == "src") {
                const bool local = starts_with_ignoring_ascii_case(a.value, "cid:") ||
                                   starts_with_ignoring_ascii_case(a.value, "data:image/");
                const bool remote = starts_with_ignoring_ascii_case(a.value, "fm-remote:https://") ||
                                    starts_with_ignoring_ascii_case(a.value, "http://");
                if (!local && !(load_remote && remote)) return "src: " + where;
            }
            if (a.name == "style" && contains_ignoring_ascii_case(a.value, "url(")) return "url( in style: " + where;
        }
    }
    return std::nullopt;
}

}  // namespace fm::mime::testing

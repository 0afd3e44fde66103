#include "mime/sanitizer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "mime/attribute_checks.h"
#include "mime/stylesheet.h"

namespace fm::mime::html {

namespace {

using fm::html::AttributeAction;

bool starts_with_any(std::string_view value, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view p : prefixes)
        if (text::istarts_with(value, p)) return true;
    return false;
}

// Elements kept, in the order the lists were drawn up.
const std::vector<std::string> kAllowedTags = {
    "a",      "abbr",     "acronym",    "address", "article", "aside",   "b",     "bdi",
    "bdo",    "big",      "blockquote", "br",      "caption", "center",  "cite",  "code",
    "col",    "colgroup", "dd",         "del",     "details", "dfn",     "div",   "dl",
    "dt",     "em",       "figcaption", "figure",  "font",    "footer",  "h1",    "h2",
    "h3",     "h4",       "h5",         "h6",      "header",  "hgroup",  "hr",    "i",
    "img",    "ins",      "kbd",        "li",      "main",    "mark",    "nav",   "ol",
    "p",      "pre",      "q",          "s",       "samp",    "section", "small", "span",
    "strike", "strong",   "sub",        "summary", "sup",     "table",   "tbody", "td",
    "tfoot",  "th",       "thead",      "time",    "tr",      "tt",      "u",     "ul",
    "var",    "wbr"};

// Elements removed with everything inside them: scripts, embedded documents
// and plugins, form controls whose content is no text to show, foreign
// content and the raw-text elements whose content a browser reads otherwise.
const std::vector<std::string> kContentRemovedTags = {
    "script",   "style",   "title",    "template", "iframe",   "frame",  "frameset",
    "noframes", "noembed", "noscript", "object",   "embed",    "applet", "select",
    "textarea", "svg",     "math",     "xmp",      "plaintext"};

const std::vector<std::string> kGenericAttributes = {"lang",  "title", "dir",
                                                     "style", "align", "hidden"};

const std::vector<fm::html::TagNames> kTagAttributes = {
    {"a", {"href"}},
    {"blockquote", {"type"}},
    {"col", {"span", "width"}},
    {"colgroup", {"span", "width"}},
    {"del", {"datetime"}},
    {"font", {"color", "face", "size"}},
    {"hr", {"size", "width", "noshade"}},
    {"img", {"src", "data-remote-src", "alt", "width", "height", "border"}},
    {"ins", {"datetime"}},
    {"li", {"value"}},
    {"ol", {"start", "type", "reversed"}},
    {"table", {"width", "height", "border", "cellpadding", "cellspacing", "bgcolor", "summary"}},
    {"tbody", {"valign"}},
    {"td", {"width", "height", "bgcolor", "valign", "colspan", "rowspan", "nowrap"}},
    {"tfoot", {"valign"}},
    {"th", {"width", "height", "bgcolor", "valign", "colspan", "rowspan", "nowrap", "scope"}},
    {"thead", {"valign"}},
    {"time", {"datetime"}},
    {"tr", {"bgcolor", "valign", "height"}},
    {"ul", {"type"}},
};

// The markers by which mail programs, ours included, label quoted text,
// attributions and signatures; quote detection and the display writer read them.
const std::vector<fm::html::TagNames> kAllowedClasses = {
    {"div",
     {"gmail_quote", "gmail_attr", "gmail_signature", "moz-cite-prefix", "moz-signature",
      "moz-forward-container", "protonmail_quote", "protonmail_signature_block", "yahoo_quoted",
      "signature"}},
    {"blockquote", {"gmail_quote", "protonmail_quote", "feldmirran_quote"}},
    {"pre", {"moz-signature"}},
};

}  // namespace

fm::html::Sanitizer build_sanitizer(bool message_mode, bool style_sheets) {
    fm::html::SanitizerConfig c;
    c.tag_attributes = kTagAttributes;
    if (message_mode) c.tag_attributes.push_back({"details", {"open"}});
    c.allowed_tags = kAllowedTags;
    c.content_removed_tags = kContentRemovedTags;
    c.generic_attributes = kGenericAttributes;
    if (style_sheets) {
        c.tag_attributes.push_back({"style", {"media"}});
        std::erase(c.content_removed_tags, "style");
        c.allowed_tags.emplace_back("style");
        c.generic_attributes.emplace_back("class");
        c.generic_attributes.emplace_back("id");
    } else {
        c.allowed_classes = kAllowedClasses;
    }
    c.url_schemes = {"http", "https", "mailto", "tel", "cid", "data"};
    c.link_rel = "noopener noreferrer";
    c.attribute_filter = filter_attribute;
    c.cached_filter_attributes = {"style"};
    auto built = fm::html::Sanitizer::create(std::move(c));
    if (!built) {
        std::fprintf(stderr, "message HTML cleaner refused its configuration: %s\n",
                     built.error().message().c_str());
        std::abort();
    }
    return std::move(*built);
}

const fm::html::Sanitizer& sanitizer(bool message_mode, bool style_sheets) {
    // One guard per variant, so a caller builds only the variant it asks for.
    if (!message_mode && !style_sheets) {
        static const fm::html::Sanitizer base = build_sanitizer(false, false);
        return base;
    }
    if (message_mode && !style_sheets) {
        static const fm::html::Sanitizer message = build_sanitizer(true, false);
        return message;
    }
    if (!message_mode) {
        static const fm::html::Sanitizer styled = build_sanitizer(false, true);
        return styled;
    }
    static const fm::html::Sanitizer styled_message = build_sanitizer(true, true);
    return styled_message;
}

AttributeAction filter_attribute(std::string_view element, std::string_view attribute,
                                 std::string_view value) {
    if (attribute == "src") {
        if (element != "img") return AttributeAction::drop();
        const std::string_view t = text::trim(value);
        return starts_with_any(t, {"http:", "https:", "cid:"}) || is_data_image_url(t)
                   ? AttributeAction::keep()
                   : AttributeAction::drop();
    }
    if (attribute == "href") {
        return starts_with_any(text::trim(value), {"http:", "https:", "mailto:", "tel:"})
                   ? AttributeAction::keep()
                   : AttributeAction::drop();
    }
    if (attribute == "data-remote-src") {
        return element == "img" && starts_with_any(text::trim(value), {"http:", "https:"})
                   ? AttributeAction::keep()
                   : AttributeAction::drop();
    }
    if (attribute == "style") {
        std::string kept = stylesheet::filter_declarations(value);
        return kept.empty() ? AttributeAction::drop() : AttributeAction::replace(std::move(kept));
    }
    return AttributeAction::keep();
}

}  // namespace fm::mime::html

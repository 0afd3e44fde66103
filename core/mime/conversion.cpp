#include <cstdint>
#include <limits>

#include "mime/compose.h"
#include "mime/display.h"
#include "mime/hidden.h"
#include "mime/html.h"
#include "mime/plain_text.h"
#include "mime/sanitizer.h"
#include "mime/scan.h"
#include "mime/simple_style.h"
#include "mime/style_inline.h"
#include "mime/stylesheet.h"

namespace fm::mime::scan {
namespace {

bool has_style_element(std::string_view html) {
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (html.size() - at < 6) return false;
        bool match = true;
        for (std::size_t k = 0; k < 5 && match; ++k) {
            const char c = html[at + 1 + k];
            match = (c | 0x20) == "style"[k];
        }
        if (match) return true;
    }
    return false;
}

HtmlConversion text_fallback(std::string_view html) {
    HtmlConversion r;
    std::string text = render_fallback_text(html);
    r.html = compose::text_to_html_paragraphs(text);
    text::CollectedText collected = text::plain_to_text_record(text, r.links);
    r.text = std::move(collected.record);
    r.block_ranges = std::move(collected.block_ranges);
    r.fallback_text = std::move(text);
    r.simple = 1;
    return r;
}

html::BaseTextStyle body_text_style(std::string_view html, std::string_view sheet_body_style) {
    html::BaseTextStyle base;
    const std::optional<std::string> body = html::extract_body_style(html, sheet_body_style);
    if (!body) return base;
    const auto declarations = stylesheet::split_declarations(*body);
    hidden::HiddenStyle parent;
    hidden::ElementFacts facts;
    facts.name = "body";
    return hidden::evaluate_style(parent, declarations, facts, true);
}

}  // namespace

std::pair<HtmlConversion, std::string> convert_html(std::string_view html, std::uint8_t load_remote,
                                                    std::uint8_t capture_signatures,
                                                    std::uint8_t mark_quote, std::uint8_t message_mode,
                                                    std::uint8_t keep_rules, std::uint8_t size_images) {
    // The writer counts in 32 bits; larger input is shown as text.
    if (html.size() >= (std::uint64_t{1} << 32)) return {text_fallback(html), std::string()};
    if (!gate_html(html).build_tree) return {text_fallback(html), std::string()};

    const bool has_style = has_style_element(html);
    std::string markup = html::sanitizer(message_mode != 0, has_style).clean_fragment(html);
    std::string sheet_body_style;
    std::optional<std::string> kept_css;
    bool has_dark_rules = false;
    if (has_style) {
        stylesheet::InlineResult styled =
            stylesheet::apply_document_styles(markup, keep_rules != 0 && message_mode == 0);
        markup = std::move(styled.html);
        sheet_body_style = std::move(styled.body_style);
        if (!styled.kept_css.empty()) {
            kept_css = std::move(styled.kept_css);
            has_dark_rules = styled.has_dark_rules;
        }
    }
    const html::BaseTextStyle base =
        message_mode != 0 ? body_text_style(html, sheet_body_style) : html::BaseTextStyle{};
    HtmlConversion r = html::write_display_html(markup, load_remote, capture_signatures, mark_quote,
                                                message_mode, base, size_images);
    r.has_dark_rules = kept_css && has_dark_rules ? 1 : 0;
    r.kept_css = std::move(kept_css);
    return {std::move(r), std::move(sheet_body_style)};
}

HtmlConversion convert_html_for_display(std::string_view html, std::uint8_t load_remote,
                                        std::uint8_t keep_rules) {
    auto [r, sheet_body_style] = convert_html(html, load_remote, 0, 1, 0, keep_rules, 1);
    if (r.fallback_text) return std::move(r);
    std::optional<std::string> body = html::extract_body_style(html, sheet_body_style);
    if (r.kept_css)
        r.simple = 0;
    else if (body && !html::body_style_is_simple(*body))
        r.simple = 0;
    r.body_style = std::move(body);
    r.document_mode = html::document_mode(html);
    return std::move(r);
}

HtmlConversion convert_html_for_message(std::string_view html, std::uint8_t load_remote,
                                        std::uint8_t message_mode) {
    auto [r, sheet_body_style] =
        convert_html(html, load_remote, 0, 0, message_mode, 0, message_mode == 0 ? 1 : 0);
    if (r.simple != 0 && !r.fallback_text) {
        const std::optional<std::string> body = html::extract_body_style(html, sheet_body_style);
        if (body && !html::body_style_is_simple(*body)) r.simple = 0;
    }
    return std::move(r);
}

HtmlConversion convert_html_plain(std::string_view html) {
    return std::move(convert_html(html, 0, 0, 0, 0, 0, 0).first);
}

}  // namespace fm::mime::scan

namespace fm::mime::html {

std::pair<message::KeySet, message::KeySet> referenced_resources(const scan::HtmlConversion& conversion) {
    message::KeySet shown(0, KeyedHash(fresh_hash_key()));
    message::KeySet dropped(0, KeyedHash(fresh_hash_key()));
    for (const auto& a : conversion.text.attachments)
        if (a.source.kind == text::ImageSource::Kind::Cid) shown.insert(normalize_reference(a.source.value));
    for (const auto& id : conversion.resources) {
        std::string key = normalize_reference(id);
        if (!shown.contains(key)) dropped.insert(std::move(key));
    }
    return {std::move(shown), std::move(dropped)};
}

}  // namespace fm::mime::html

#include "mime/simple_style.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/text.h"
#include "mime/css_number_internal.h"
#include "mime/stylesheet.h"

namespace fm::mime::html {
namespace {

constexpr std::array<std::string_view, 22> kFreeProperties = {
    "color",
    "opacity",
    "overflow",
    "direction",
    "text-align",
    "word-break",
    "box-sizing",
    "visibility",
    "line-height",
    "text-indent",
    "white-space",
    "word-spacing",
    "overflow-wrap",
    "letter-spacing",
    "text-transform",
    "vertical-align",
    "list-style-type",
    "text-decoration",
    "list-style-position",
    "text-decoration-line",
    "text-decoration-color",
    "text-decoration-style",
};

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& options) {
    return std::find(options.begin(), options.end(), v) != options.end();
}

}  // namespace

std::string_view strip_important(std::string_view value) {
    const std::string_view v = fm::text::trim_end(value);
    constexpr std::string_view kWord = "important";
    if (v.size() >= kWord.size() && fm::text::iequals(v.substr(v.size() - kWord.size()), kWord)) {
        const std::string_view before = fm::text::trim_end(v.substr(0, v.size() - kWord.size()));
        if (!before.empty() && before.back() == '!')
            return fm::text::trim(before.substr(0, before.size() - 1));
    }
    return fm::text::trim(value);
}

bool declaration_is_simple(std::string_view element, std::string_view property,
                           std::string_view value) {
    if (starts_with(property, "border") &&
        (element == "blockquote" || (element == "div" && starts_with(property, "border-top"))))
        return true;
    if (one_of(property, kFreeProperties) || starts_with(property, "font") ||
        starts_with(property, "margin") || starts_with(property, "padding"))
        return true;
    const std::string v = fm::text::ascii_lower(strip_important(value));
    if (property == "height" || property == "max-height" || property == "min-height")
        return v == "auto";
    if (property == "width" || property == "max-width" || property == "min-width")
        return v == "auto" || v == "100%";
    if (property == "float" || property == "clear") return v == "none";
    if (property == "display") return v == "block" || v == "inline" || v == "inline-block";
    if (property == "background" || property == "background-color") {
        static constexpr std::array<std::string_view, 7> kPlain = {
            "none", "#fff", "white", "#ffffff", "initial", "inherit", "transparent"};
        return one_of(v, kPlain);
    }
    if (starts_with(property, "border")) {
        static constexpr std::array<std::string_view, 5> kNoBorder = {"0", "0px", "none", "0 none",
                                                                      "medium none"};
        return one_of(v, kNoBorder);
    }
    return false;
}

bool body_style_is_simple(std::string_view style) {
    const auto declarations = stylesheet::split_declarations(style);
    return std::all_of(declarations.begin(), declarations.end(), [](const auto& d) {
        return declaration_is_simple("body", d.name, d.value);
    });
}

std::optional<float> style_length_px(std::string_view style, std::string_view property) {
    const auto declarations = stylesheet::split_declarations(style);
    const auto last = std::find_if(declarations.rbegin(), declarations.rend(),
                                   [&](const auto& d) { return d.name == property; });
    if (last == declarations.rend()) return std::nullopt;
    std::string_view v = strip_important(last->value);
    if (v.size() >= 2 && v.substr(v.size() - 2) == "px") v.remove_suffix(2);
    const auto n = detail::parse_decimal(fm::text::trim(v));
    if (!n) return std::nullopt;
    const auto f = static_cast<float>(*n);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

}  // namespace fm::mime::html

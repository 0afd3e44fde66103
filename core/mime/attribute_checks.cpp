#include "mime/attribute_checks.h"

#include <array>

#include "base/text.h"

namespace fm::mime::html {

bool is_data_image_url(std::string_view value) {
    static constexpr std::array<std::string_view, 5> kPrefixes = {
        "data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif", "data:image/webp"};
    for (const std::string_view prefix : kPrefixes) {
        if (value.size() > prefix.size() && fm::text::istarts_with(value, prefix) &&
            (value[prefix.size()] == ';' || value[prefix.size()] == ','))
            return true;
    }
    return false;
}

bool has_signature_class(std::string_view value) {
    constexpr std::string_view kWhite = " \t\n\f\r";
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t start = value.find_first_not_of(kWhite, pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = value.find_first_of(kWhite, start);
        const std::string_view piece =
            value.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece == "signature") return true;
        pos = end == std::string_view::npos ? value.size() : end;
    }
    return false;
}

bool has_any_attribute_named(std::span<const std::string_view> names,
                             std::span<const fm::html::Attribute> attributes) {
    for (const std::string_view name : names)
        for (const auto& a : attributes)
            if (a.name == name) return true;
    return false;
}

bool has_font_breakout_attribute(std::span<const fm::html::Attribute> attributes) {
    static constexpr std::array<std::string_view, 3> kNames = {"color", "face", "size"};
    return has_any_attribute_named(kNames, attributes);
}

}  // namespace fm::mime::html

// Number reading shared by the style code of this module.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace fm::mime::detail {

// A decimal number with an optional sign and exponent, filling the whole
// text; none for anything else, and for infinities and NaN.
inline std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars would also read "inf" and "nan"; a number starts with a
    // digit or a point.
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace fm::mime::detail

// Media queries of message style sheets: whether rules under a `media`
// attribute or an `@media` block apply always, never, or under a condition
// the scoped style sheet can express (a light or dark colour scheme, which
// becomes a selector prefix, and a normalised remainder of size and
// orientation features, which stays an @media condition).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "css/parser.h"

namespace fm::mime::stylesheet {

enum class ColorScheme : std::uint8_t { Light = 0, Dark = 1, Any = 2 };

// Shared by every rule of one @media block; never changed once made.
struct MediaCondition {
    std::string text;  // the query list without its colour-scheme part; may be empty
    ColorScheme scheme = ColorScheme::Any;
};

struct MediaListResult {
    enum class Kind : std::uint8_t { Unconditional, Conditional, Never };
    Kind kind = Kind::Never;
    std::shared_ptr<const MediaCondition> condition;  // Conditional only
};

// Reads a comma-separated media query list to the end of the parser's stretch.
MediaListResult parse_media_list(css::Parser& input);
// The same over a text (a <style> element's media attribute).
MediaListResult parse_media_list(std::string_view text);

}  // namespace fm::mime::stylesheet

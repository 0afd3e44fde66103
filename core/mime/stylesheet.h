// The CSS policy for message styles, and the light scanners that the style
// handling of message HTML rests on.
//
// Styles in mail are written by strangers. Whatever the core takes from a
// style attribute or a style rule passes filter_declarations(): only a fixed
// set of layout and typography properties is kept, and inside their values
// only plain tokens and a few functions (no URLs, no at-rules, no other
// functions, no brackets or braces, blocks at most four deep).
//
// next_tag() walks message HTML from tag to tag without building anything;
// split_declarations() cuts a style attribute into names and values. Both
// return slices of the caller's text, which must outlive them.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "css/parser.h"

namespace fm::mime::stylesheet {

// The properties a message style may set, sorted for bisection.
extern const std::span<const std::string_view> kAllowedProperties;
bool is_allowed_property(std::string_view name);

// Blocks (functions and parentheses) may be opened at depths 0 to 3.
inline constexpr int kMaxFilterDepth = 4;

// Appends the filtered value read from `input` (up to the end of its
// stretch) to `out`; false when a token outside the policy was met, in which
// case `out` holds a partial value the caller must discard. `property` is the
// lower-case property name; `depth` is 0 for a whole value.
bool filter_value(css::Parser& input, std::string_view property, std::string& out, int depth);

// True when the value passes the filter unchanged (trimmed of white space):
// a value the filter would rewrite in any way is not clean. "" is clean.
bool value_is_clean(std::string_view property, std::string_view value);

// The kept declarations of a style attribute or rule body as
// "name:value;name:value" (lower-case names, filtered values, no final ";").
// Names in `excluded` are dropped as well.
std::string filter_declarations(std::string_view text,
                                std::span<const std::string_view> excluded = {});

namespace detail {
using KeptDeclarationCallback = void (*)(void* context, std::string_view name,
                                         std::string_view value);
void for_each_kept_declaration(css::Parser& input, std::span<const std::string_view> excluded,
                               KeptDeclarationCallback callback, void* context);
}  // namespace detail

// The loop of filter_declarations over a parser's stretch (a rule's block):
// calls f(name, value) for each kept declaration, the name lower-cased and
// the value filtered and trimmed ("!important" still in it). Both views are
// valid during the call only.
template <class F>
void for_each_kept_declaration(css::Parser& input, std::span<const std::string_view> excluded,
                               F&& f) {
    detail::for_each_kept_declaration(
        input, excluded,
        [](void* context, std::string_view name, std::string_view value) {
            (*static_cast<std::remove_reference_t<F>*>(context))(name, value);
        },
        &f);
}

// The properties the display code leaves out of a message's body style.
extern const std::span<const std::string_view> kBodyStyleExclusions;

// One declaration of a style text: both are slices of that text. The name is
// as written; the value runs from its first to its last token ("!important"
// included, surrounding white space and comments not).
struct DeclarationView {
    std::string_view name;
    std::string_view value;
    bool operator==(const DeclarationView&) const = default;
};

// The declarations of a style attribute or declaration block in source order.
// What does not start with a name and a colon is skipped to the next ";"
// outside blocks; a declaration without a value is dropped.
std::vector<DeclarationView> split_declarations(std::string_view text);
// The same through the CSS parser only (plain text takes a faster road above).
std::vector<DeclarationView> split_declarations_parsed(std::string_view text);

// ---- Tag scanner ----

struct TagCursor {
    explicit TagCursor(std::string_view t) : text(t) {}
    std::string_view text;
    std::size_t position = 0;  // only moves forward
};

struct TagItem {
    enum class Kind : std::uint8_t { StartTag, EndTag, StyleElement, End };
    Kind kind = Kind::End;
    // StartTag: the "<" and just past the ">". StyleElement: the "<" of the
    // start tag and just past the ">" of the end tag (or the end of the text).
    std::size_t start = 0;
    std::size_t end = 0;
    // StyleElement: the text between the start tag and "</style".
    std::size_t content_start = 0;
    std::size_t content_end = 0;
    // StartTag: as written. EndTag: between "</" and ">", trimmed of ASCII
    // white space. StyleElement: the name of its start tag.
    std::string_view name;
    // StartTag and StyleElement: from the end of the name up to the ">".
    std::string_view attributes;
};

// The next start tag, end tag or whole <style> element. Comments,
// declarations and processing instructions are skipped up to their first ">";
// an unclosed quote or a missing ">" ends the scan.
TagItem next_tag(TagCursor& cursor);

// ---- Colour arguments ----

// Reads the next component of a colour's argument text such as "255, 0, 0"
// from `position`, splitting at any byte of `separators` and skipping empty
// pieces: a number clamped to 0-255, or a percentage clamped to 0-100 and
// scaled by 2.55, rounded half away from zero. None at the end of the text or
// for a piece that is no number.
std::optional<std::uint8_t> next_colour_component(std::string_view text, std::size_t& position,
                                                  std::string_view separators);

}  // namespace fm::mime::stylesheet

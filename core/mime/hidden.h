// Text that a reader never sees but a program reading the HTML does: text in
// elements styled away, in a zero font, coloured like its background, pushed
// off-screen, in a closed <details>, in wordy comments and in elements that
// are never rendered.
//
// evaluate_style() derives an element's HiddenStyle from its parent's, its
// inline declarations and a few attributes; the display conversion runs it
// for every start tag and asks text_reasons() for every run of text.
// scan_raw_html() looks at the untouched HTML for comments and script-like
// elements.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mime/stylesheet.h"

namespace fm::mime::hidden {

using HiddenReasons = std::uint16_t;

namespace reason {
inline constexpr HiddenReasons kComment = 0x0001;
inline constexpr HiddenReasons kDisplayNone = 0x0002;
inline constexpr HiddenReasons kVisibilityHidden = 0x0004;
inline constexpr HiddenReasons kZeroOpacity = 0x0008;
inline constexpr HiddenReasons kZeroFont = 0x0010;
inline constexpr HiddenReasons kInvisibleColor = 0x0020;
inline constexpr HiddenReasons kOffscreen = 0x0040;
inline constexpr HiddenReasons kHiddenAttribute = 0x0080;
inline constexpr HiddenReasons kZeroSize = 0x0100;
inline constexpr HiddenReasons kNotRendered = 0x0200;
inline constexpr HiddenReasons kCollapsedDetails = 0x0400;
inline constexpr HiddenReasons kTextIndent = 0x0800;
}  // namespace reason

// The external names of the set reasons ("comment" ... "text_indent") in bit
// order; bits above 0x0800 are ignored.
std::vector<std::string_view> reason_names(HiddenReasons reasons);

// Kinds of HiddenStyle::background_kind and foreground_kind.
namespace colour_kind {
inline constexpr std::uint32_t kDefault = 0;  // page background; black text
inline constexpr std::uint32_t kKnown = 1;
inline constexpr std::uint32_t kUnknownBackground = 2;  // image, gradient, half-transparent
inline constexpr std::uint32_t kTransparent = 2;        // foreground only
inline constexpr std::uint32_t kUnreadable = 3;         // foreground only
}  // namespace colour_kind

// One per open element; the document root starts from the zero values.
struct HiddenStyle {
    std::uint32_t background_kind = colour_kind::kDefault;
    std::uint32_t background = 0;  // 0xRRGGBB
    std::uint32_t foreground_kind = colour_kind::kDefault;
    std::uint32_t foreground = 0;
    HiddenReasons reasons = 0;         // the parent's and the element's own
    HiddenReasons indent_reasons = 0;  // mark text, do not hide it
    bool zero_font = false;
    bool closed_details = false;  // a <details> without "open"
    bool summary_seen = false;    // its first <summary> child was met
    HiddenReasons own_reasons = 0;
    bool operator==(const HiddenStyle&) const = default;
};

// What the start-tag handling knows of an element besides its style.
struct ElementFacts {
    std::string_view name;  // local name, lower case
    bool has_hidden = false;
    bool has_open = false;
    bool has_href = false;
    std::optional<std::string_view> color;    // only for <font>
    std::optional<std::string_view> bgcolor;  // any element
};

// The element's style. `declarations` is its style attribute in source
// order. Without `analyse` only the zero-font state is followed (the display
// conversion's plain mode). A <summary> inside a closed <details> marks the
// parent's `summary_seen`.
HiddenStyle evaluate_style(HiddenStyle& parent,
                           std::span<const stylesheet::DeclarationView> declarations,
                           const ElementFacts& element, bool analyse);

// Why a run of text directly inside an element of this (not hidden) style is
// hidden: a zero font and, with `visual_checks`, a colour that cannot be seen
// on its background and the content of a closed <details>.
HiddenReasons text_reasons(const HiddenStyle& style, bool visual_checks);

// "comment" for a comment of more than two words (conditional comments
// aside), "not_rendered" for a letter or digit inside <script>, <template> or
// <noscript>.
HiddenReasons scan_raw_html(std::string_view html);

// Some piece of the value, split at white space, is "hidden" (case included).
bool has_hidden_word(std::string_view value);

}  // namespace fm::mime::hidden

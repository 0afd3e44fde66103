// Signs in mail text that it tries to steer the AI client reading it: fake
// conversation turns, fake tool calls, orders to ignore instructions, requests
// to send everything to an outside address. English and German phrasing.
// The scan flags only; it never changes or blocks text.
//
// Pure functions; any thread. Bounded work per call: at most kMaxScanBytes of
// a text are looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fm::ffi::agent::injection {

// The risk flags reported with tool results, in the order they are reported.
// This module sets InjectionPhrase, RoleMarker, ToolCallLike, EncodedBlob and
// ExfilRequest; the result hardening sets the other two.
enum class RiskFlag : std::uint8_t {
    InjectionPhrase = 1,
    RoleMarker = 2,
    ToolCallLike = 4,
    EncodedBlob = 8,
    HiddenChars = 16,
    HiddenContent = 32,
    ExfilRequest = 64,
};

class RiskFlags {
  public:
    constexpr RiskFlags() = default;
    constexpr explicit RiskFlags(std::uint8_t bits) : bits_(bits) {}

    constexpr bool has(RiskFlag f) const { return (bits_ & static_cast<std::uint8_t>(f)) != 0; }
    constexpr void set(RiskFlag f) { bits_ |= static_cast<std::uint8_t>(f); }
    constexpr RiskFlags& operator|=(RiskFlags o) {
        bits_ |= o.bits_;
        return *this;
    }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    // The names of the set flags in report order ("injection_phrase", ...).
    std::vector<std::string_view> names() const;

    friend constexpr bool operator==(RiskFlags, RiskFlags) = default;

  private:
    std::uint8_t bits_ = 0;
};

// "injection_phrase", "role_marker", ... for one flag.
std::string_view flag_name(RiskFlag flag);

// Texts shorter than this give no flags.
inline constexpr std::size_t kMinScanBytes = 6;
// Only this much of a text is scanned (cut back to a character boundary).
inline constexpr std::size_t kMaxScanBytes = 65536;

// Scans one string whose hidden characters were already stripped.
RiskFlags scan_text(std::string_view text);

// One word of a lower-cased text: a byte range [start, end).
struct Word {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The words of a lower-cased text, in text order.
std::vector<Word> split_words(std::string_view lowered);

// The phrase list and the word rules over a lower-cased text; ORs
// InjectionPhrase and ExfilRequest into `flags`.
void scan_phrases(std::string_view lowered, RiskFlags& flags);

// Whether the 200 bytes after the end of word k (cut back to a character
// boundary) hold "@", "://" or "www.".
bool destination_follows(std::string_view lowered, std::span<const Word> words, std::size_t k);

// Whether one of the next n words after word i equals an entry of `list`.
bool any_word_in(std::string_view lowered, std::span<const Word> words, std::size_t i,
                 std::size_t n, std::span<const std::string_view> list);

}  // namespace fm::ffi::agent::injection
